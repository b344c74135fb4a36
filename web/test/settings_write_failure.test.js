// A change the service cannot store, for real: its data folder on a small
// tmpfs of the test's own, filled to the last page. The page shows the
// service's reason and keeps what was typed; with room again the same save
// works. Mounting needs root: the test skips elsewhere.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick } = require("./harness");

const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
// Sources with long paths: rewriting them needs pages the data file does
// not have free, so the file must grow.
const kSources = 40;
const kPathChars = 3000;

let tw;
let mounted = false;

function filler() {
  return path.join(tw.service.dataDir, "filler");
}

// Takes every free page of the tmpfs.
function fill() {
  const fd = fs.openSync(filler(), "a");
  try {
    for (let size = 65536; size >= 512; size /= 2) {
      const chunk = Buffer.alloc(size, 120);
      for (;;) {
        try {
          if (fs.writeSync(fd, chunk) < size) break;
        } catch {
          break;
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

before(async () => {
  if (!isRoot) return;
  tw = await Tarnwick.start();
  const paths = [];
  for (let i = 0; i < kSources; ++i) paths.push("/var/log/" + String.fromCharCode(97 + (i % 26)).repeat(kPathChars) + i + ".log");
  await tw.setSources(paths);
  // The data folder moves onto a tmpfs mounted over it, between two runs.
  await tw.service.stop();
  const dataDir = tw.service.dataDir;
  const saved = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-data-"));
  fs.cpSync(dataDir, saved, { recursive: true });
  childProcess.execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", dataDir]);
  mounted = true;
  fs.cpSync(saved, dataDir, { recursive: true });
  fs.rmSync(saved, { recursive: true, force: true });
  await tw.service.launch();
});

after(async () => {
  if (tw) await tw.stop().catch(() => {});
  if (mounted) childProcess.execFileSync("umount", ["-l", tw.service.dataDir]);
});

describe("a change the service cannot store", { skip: !isRoot && "mounting a tmpfs needs root" }, () => {
  test("shows the reason, keeps the dialog, and saves once there is room", async () => {
    const view = await tw.open();
    await view.page.click("#openSettings");
    await view.page.waitForSelector("#settingsDialog.show");
    fill();
    await view.page.click("#saveSettings");
    await view.page.waitForSelector("#writeFailure:not(.d-none)");
    assert.match(await view.page.textContent("#writeFailureText"), /^Could not store the log sources: /);
    assert.equal(await view.page.isVisible("#settingsDialog"), true, "the dialog stays as typed");
    assert.equal((await view.page.textContent("#saveSettings")).trim(), "Save");
    await view.screenshot("write-failed");

    fs.rmSync(filler());
    await view.page.click("#saveSettings");
    await view.page.waitForSelector("#settingsDialog", { state: "hidden" });
    assert.equal(await view.page.isVisible("#writeFailure"), false, "the reason goes with the next save");
    assert.equal(view.problems(), "");
  });
});
