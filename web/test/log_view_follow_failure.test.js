// A follow whose log cannot be read any more: the service says why and
// closes the socket; the page drops its follow look, shows the reason and
// offers to follow again.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

let tw;
let file;
let id;

before(async () => {
  // The service gives failing reads a fifth of a second instead of half a
  // minute (a developer-mode setting).
  process.env.TARNWICK_FOLLOW_GRACE_MS = "200";
  tw = await Tarnwick.start();
  file = logs.write(path.join(tw.logsDir(), "app.log"), logs.levelsText(100));
  [id] = await tw.setSources([file]);
});

after(async () => {
  delete process.env.TARNWICK_FOLLOW_GRACE_MS;
  if (tw) await tw.stop();
});

const followLabel = () => document.getElementById("follow").getAttribute("aria-label");

describe("a follow that fails", () => {
  test("shows the reason, ends the follow look and follows again on request", async () => {
    const view = await tw.openLog(id);
    await view.page.click("#follow");
    await view.until(() => document.getElementById("follow").getAttribute("aria-label") === "Pause");
    const socket = view.sockets[view.sockets.length - 1].socket;

    // A link to itself: every read fails, and not because the file is gone.
    fs.rmSync(file);
    fs.symlinkSync(path.basename(file), file);
    await view.page.waitForSelector("#logNotice.tw-notice-follow.tw-shown");
    if (!socket.isClosed()) await socket.waitForEvent("close");
    assert.equal(await view.page.evaluate(followLabel), "Follow");
    assert.match(await view.page.textContent("#logNotice .tw-notice-title"), /Following stopped/);
    assert.match(await view.page.textContent("#followFailedText"), /^Could not read the log: .*symbolic links/);
    assert.equal(await view.page.isVisible("#followStatus"), false);
    assert.equal(await view.page.isDisabled("#nextPage"), false, "moves work again");
    await view.screenshot("follow-failed");

    // The file is back: following again reads it, and the reason goes.
    fs.rmSync(file);
    logs.write(file, logs.levelsText(100));
    const opened = view.page.waitForEvent("websocket");
    await view.page.click("#followAgain");
    const again = await opened;
    assert.equal(new URL(again.url()).pathname, "/tarnwick/rest/tail");
    await view.until(() => document.getElementById("follow").getAttribute("aria-label") === "Pause");
    assert.equal(await view.page.isVisible("#logNotice"), false, "the notice goes with the new follow");
    fs.appendFileSync(file, "after-the-failure INFO\n");
    await view.until(() => [...document.querySelectorAll("#logView tr.tw-row")].some((r) => r.textContent.includes("after-the-failure")));
    await view.page.click("#follow");
    assert.equal(view.problems(), "");
  });
});
