// Bundles the dashboard's modules (src/) into the scripts the pages load:
// js/tarnwick.js (readable), js/tarnwick.min.js (the same, minified) and
// the highlight worker js/tarnwick.highlight.js.
//
//   node build.mjs           build once (the CMake build runs this)
//   node build.mjs --watch   build again whenever a file under src/ changes
import * as esbuild from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const watch = process.argv.includes("--watch");

// The modules are strict already; the directive keeps the bundled script so.
const common = {
  bundle: true,
  format: "iife",
  target: "es2017",
  banner: { js: "\"use strict\";" },
  logLevel: watch ? "info" : "warning",
  absWorkingDir: here
};
const outputs = [
  { entryPoints: ["src/main.js"], outfile: "js/tarnwick.js" },
  { entryPoints: ["src/main.js"], outfile: "js/tarnwick.min.js", minify: true },
  { entryPoints: ["src/highlight_worker.js"], outfile: "js/tarnwick.highlight.js" }
];

for (const output of outputs) {
  const options = { ...common, ...output };
  if (watch) {
    const context = await esbuild.context(options);
    await context.watch();
  } else {
    await esbuild.build(options);
  }
}
