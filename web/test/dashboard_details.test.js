// The small things of a day's reading: bookmarks set in the gutter and kept
// in the browser across reloads, a double click that selects a word as on
// any page, a followed log followed again after a reload, the slider that
// jumps as soon as it is let go, a settings dialog that fits 800 pixels
// and scrolls its sources under buttons that stay, and a log view that
// reaches down to the footer.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick, logHash } = require("./harness");
const logs = require("./logs");

let tw;
let file;
let id;
let model;

before(async () => {
  tw = await Tarnwick.start();
  file = logs.write(path.join(tw.logsDir(), "levels.log"), logs.levelsText(3000));
  [id] = await tw.setSources([file]);
  model = logs.LogModel.ofFile(file);
});

after(async () => {
  if (tw) await tw.stop();
});

const rowOf = (s) => `#logView tr.tw-row[data-s="${s}"]`;

async function bookmarkNames(view) {
  return view.page.$$eval("#bookmarkItems .tw-bookmark-item", (items) =>
    items.map((a) => [Number(a.getAttribute("data-s")), a.querySelector(".tw-bookmark-name").textContent]),
  );
}

describe("bookmarks and selection", () => {
  test("a click in the gutter bookmarks a line, and the bookmark outlives a reload", async () => {
    const view = await tw.openLog(id);
    const lines = model.forward(0, 5);
    await view.page.click(`${rowOf(lines[3].s)} td.tw-gutter`);
    await view.page.click(`${rowOf(lines[1].s)} td.tw-gutter`);
    await view.until((s) => document.querySelector(`#logView tr[data-s="${s}"]`).classList.contains("tw-marked"), lines[3].s);
    assert.deepEqual(await bookmarkNames(view), [[lines[3].s, "Bookmark #1"], [lines[1].s, "Bookmark #2"]]);
    // A second click takes it away again.
    await view.page.click(`${rowOf(lines[1].s)} td.tw-gutter`);
    assert.deepEqual(await bookmarkNames(view), [[lines[3].s, "Bookmark #1"]]);

    // The same browser after a reload: the bookmark is there, marked and in
    // the menu, and it still leads to its line.
    await view.page.reload();
    await view.waitForLog(logHash(id));
    await view.until((s) => {
      const row = document.querySelector(`#logView tr[data-s="${s}"]`);
      return row && row.classList.contains("tw-marked");
    }, lines[3].s);
    assert.deepEqual(await bookmarkNames(view), [[lines[3].s, "Bookmark #1"]]);
    await view.page.click("#bookmarksMenu");
    await view.page.waitForSelector("#bookmarkItems .tw-bookmark-item", { state: "visible" });
    await view.screenshot("bookmarks-after-reload");
    const form = await view.expectLines(() => view.page.click("#bookmarkItems .tw-bookmark-item"));
    assert.deepEqual([form.from, form.action], [String(lines[3].s), "forward"]);

    // Stored bookmarks are read as untrusted: rubbish is dropped, not shown.
    await view.page.evaluate((key) => localStorage.setItem(key, '[{"s":"x"},7,null,{"s":5,"e":9,"v":"<b>ok</b>"}]'),
      "tarnwick.bookmarks." + logHash(id));
    await view.page.reload();
    await view.waitForLog(logHash(id));
    assert.deepEqual(await bookmarkNames(view), [[5, "Bookmark #1"]]);
    assert.equal(await view.page.textContent("#bookmarkItems .tw-bookmark-preview"), "<b>ok</b>");
    await view.page.evaluate(() => localStorage.clear());
    await view.close();
  });

  test("a double click selects a word of a line and bookmarks nothing", async () => {
    const view = await tw.openLog(id);
    const line = model.forward(0, 3)[2];
    await view.page.locator(`${rowOf(line.s)} td.tw-text`).dblclick({ position: { x: 10, y: 8 } });
    const selected = await view.page.evaluate(() => window.getSelection().toString());
    assert.ok(selected.length > 0 && line.v.replace(/ /g, "\u00a0").includes(selected), `selected ${JSON.stringify(selected)}`);
    assert.equal(await view.page.locator("#logView tr.tw-marked").count(), 0);
    await view.close();
  });
});

test("a followed log is followed again after a reload", async () => {
  const view = await tw.openLog(id);
  await view.page.click("#follow");
  await view.page.waitForSelector('#follow[aria-label="Pause"]');
  await view.until(() => /\|f(&|,|$)/.test(window.location.hash));
  const hash = await view.page.evaluate(() => window.location.hash);
  assert.match(hash, new RegExp("^#" + logHash(id).replace(/[|]/g, "\\|") + "\\|\\d+\\|f&s=0$"));

  const sockets = view.sockets.length;
  await view.page.reload();
  await view.page.waitForSelector('#follow[aria-label="Pause"]');
  await view.until(() => document.querySelector("#logView tr.tw-row[data-s]") !== null);
  const tail = view.sockets.slice(sockets).filter((s) => new URL(s.url).pathname === "/tarnwick/rest/tail");
  assert.equal(tail.length, 1, "one follow socket after the reload");

  // Paused, the mark leaves the address.
  await view.page.click("#follow");
  await view.page.waitForSelector('#follow[aria-label="Follow"]');
  await view.until(() => !/\|f(&|,|$)/.test(window.location.hash) && window.location.hash.length > 1);
  await view.close();
});

test("the slider jumps as soon as it is let go, and only waits for pauses while dragged", async () => {
  const view = await tw.openLog(id);
  // The page's timers run only when the test says: a jump that needs no
  // timer is one made at once.
  await view.page.clock.install();
  const track = await view.page.locator("#sliderBox .slider").boundingBox();
  const handle = await view.page.locator("#sliderBox .slider-handle").first().boundingBox();
  const x = track.x + track.width / 2;
  await view.page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await view.page.mouse.down();
  await view.page.mouse.move(x, track.y + track.height * 0.3, { steps: 4 });
  const held = await view.page.getAttribute("#sliderBox .slider-handle", "aria-valuenow");
  // Held still while dragging: the jump comes after the pause.
  const paused = await view.expectLines(() => view.page.clock.runFor(300));
  assert.deepEqual([paused.action, paused.from], ["seek", held]);
  await view.page.mouse.move(x, track.y + track.height * 0.6, { steps: 4 });
  const value = await view.page.getAttribute("#sliderBox .slider-handle", "aria-valuenow");
  assert.ok(Number(value) > Number(held));
  const mark = view.mark();
  const letGo = await view.expectLines(() => view.page.mouse.up());
  assert.deepEqual([letGo.action, letGo.from], ["seek", value], "letting go jumps to where the handle is");
  assert.equal(view.since(mark, "getLines").length, 1);
  // A later tick does not send the same jump again.
  await view.page.clock.runFor(1000);
  await view.expectLines(() => view.page.click("#nextPage"));
  assert.deepEqual(view.since(mark, "getLines").map((r) => r.form.action), ["seek", "forward"]);
  await view.close();
});

test("the log view reaches down to the footer", async () => {
  const view = await tw.openLog(id);
  const gap = await view.page.evaluate(() => {
    const rows = [...document.querySelectorAll("#logView tr.tw-row")];
    const last = rows[rows.length - 1].getBoundingClientRect();
    return { gap: document.getElementById("footer").getBoundingClientRect().top - last.bottom, row: last.height,
      scrolls: document.documentElement.scrollHeight > window.innerHeight };
  });
  assert.ok(gap.gap >= 0 && gap.gap < gap.row + 10, `at most a row and a margin between the last row and the footer: ${gap.gap}px`);
  assert.equal(gap.scrolls, false, "the page itself does not scroll");
  await view.close();
});

test("at 800 pixels the settings dialog fits its SSH and FTP rows, and many sources scroll under its buttons", async () => {
  const descriptors = [
    { id: "", proto: "ssh", path: "/var/log/app/service.log", server: "logs.example.internal", port: 22, user: "reader", pwd: "secret" },
    { id: "", proto: "ftp", path: "/pub/logs/", server: "ftp.example.internal", port: 21, user: "anonymous", pwd: "guest" },
  ];
  for (let i = 0; i < 14; ++i) descriptors.push({ id: "", proto: "local", path: `/var/log/service-${i}.log`, server: "", port: 0, user: "", pwd: "" });
  const answer = await tw.service.postJson("/tarnwick/rest/settings", { logs: { descriptors }, login: { username: "", pwd: "" } });
  assert.equal(answer.status, 200, answer.body);

  const view = await tw.open("", { viewport: { width: 800, height: 600 } });
  await view.page.click("#openSettings");
  await view.page.waitForSelector("#settingsDialog.show");
  await view.until(() => {
    const dialog = document.querySelector("#settingsDialog .modal-dialog").getBoundingClientRect();
    // Once it has faded in, for the screenshot.
    const opaque = getComputedStyle(document.getElementById("settingsDialog")).opacity === "1";
    return opaque && dialog.top >= 0 && dialog.bottom <= window.innerHeight;
  });
  const fit = await view.page.evaluate(() => {
    const body = document.querySelector("#settingsDialog .modal-body");
    const bodyBox = body.getBoundingClientRect();
    const rows = [...document.querySelectorAll("#sourceRows .tw-source-row")].slice(0, 2).map((row) => {
      const box = row.getBoundingClientRect();
      const out = [...row.querySelectorAll("input, select, button")].filter((el) => el.offsetParent !== null).filter((el) => {
        const r = el.getBoundingClientRect();
        return r.left < box.left - 0.5 || r.right > box.right + 0.5;
      });
      return { right: box.right, over: row.scrollWidth - row.clientWidth, out: out.length };
    });
    const save = document.getElementById("saveSettings").getBoundingClientRect();
    return { rows, bodyRight: bodyBox.right, bodyScrolls: body.scrollHeight > body.clientHeight,
      pageWide: document.documentElement.scrollWidth > window.innerWidth,
      saveVisible: save.top >= 0 && save.bottom <= window.innerHeight && save.right <= window.innerWidth };
  });
  await view.screenshot("settings-800px");
  for (const [i, row] of fit.rows.entries()) {
    assert.equal(row.over, 0, `row ${i + 1} overflows by ${row.over}px`);
    assert.equal(row.out, 0, `row ${i + 1} has fields outside it`);
    assert.ok(row.right <= fit.bodyRight, `row ${i + 1} ends inside the dialog`);
  }
  assert.equal(fit.pageWide, false, "nothing is wider than the window");
  assert.equal(fit.bodyScrolls, true, "the sources scroll inside the dialog");
  assert.equal(fit.saveVisible, true, "Save is on screen");
  // Scrolled to its last source, Save is still there.
  await view.page.$eval("#settingsDialog .modal-body", (body) => { body.scrollTop = body.scrollHeight; });
  await view.page.click("#saveSettings", { trial: true });
  await view.close();
});
