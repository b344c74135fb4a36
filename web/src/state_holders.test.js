import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { createState } from "./state.js";

const here = new URL(".", import.meta.url);
const read = (name) => readFileSync(new URL(name, here), "utf8");
const modules = readdirSync(here).filter((name) => name.endsWith(".js") && !name.endsWith(".test.js"));

test("every module that keeps the page's state is handed it at start-up", () => {
  const holders = read("state_holders.js");
  const keepers = modules.filter((name) => /^let state = null;$/m.test(read(name)));
  assert.ok(keepers.length > 0);
  for (const name of keepers) {
    assert.match(holders, new RegExp(`import \\{ init as \\w+ \\} from "\\./${name}";`), name);
  }
});

test("no module imports a state instance", () => {
  for (const name of modules) {
    for (const [, names] of read(name).matchAll(/^import (.*) from "\.\/state\.js";$/gm)) {
      assert.equal(names, "{ createState }", name);
    }
  }
});

test("each page start makes a state of its own from the start-up data", () => {
  const res = { Curr: { p: "dashb", pref: { viewMode: "classic", colorLines: false } }, Client: { maxRecentFiles: 7 } };
  const a = createState(res), b = createState(res);
  assert.notEqual(a, b);
  assert.notEqual(a.openLogs, b.openLogs);
  assert.deepEqual([a.curr.p, a.pref.viewMode, a.pref.colorLines, a.facts.maxRecentFiles], ["dashb", "classic", false, 7]);
  const bare = createState(null);
  assert.deepEqual([bare.curr, bare.pref, bare.facts.protocols], [{}, { colorLines: true, viewMode: "modern" }, []]);
});
