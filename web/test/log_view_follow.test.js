// Following a growing log, bookmarks, the limit on open tabs, and a session
// that ends while the dashboard is in use.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick, logHash } = require("./harness");
const logs = require("./logs");

let tw;
const files = {};
const ids = {};
const kManyFiles = 11;

before(async () => {
  tw = await Tarnwick.start();
  const dir = tw.logsDir();
  files.levels = logs.write(path.join(dir, "levels.log"), logs.levelsText(1000));
  files.growing = logs.write(path.join(dir, "growing.log"), logs.levelsText(100));
  files.many = path.join(dir, "many") + "/";
  for (let i = 1; i <= kManyFiles; ++i) {
    logs.write(path.join(files.many, `f${String(i).padStart(2, "0")}.log`), logs.levelsText(20, i * 100));
  }
  files.missing = path.join(dir, "missing.log");
  const names = ["levels", "growing", "many", "missing"];
  const saved = await tw.setSources(names.map((n) => files[n]));
  names.forEach((n, i) => (ids[n] = saved[i]));
});

after(async () => {
  if (tw) await tw.stop();
});

// The first lines request of a view says how many rows a page has.
function pageRows(view) {
  return Number(view.linesRequests()[0].lineCount);
}

describe("following", () => {
  test("follows a log while a writer appends, then pauses", async () => {
    const view = await tw.openLog(ids.growing);
    const H = pageRows(view);
    const current = () => logs.LogModel.ofFile(files.growing);
    await view.expectDrawn(current().forward(0, H));

    const sockets = view.sockets.length;
    await view.page.click("#follow");
    await view.until(() => document.getElementById("follow").getAttribute("aria-label") === "Pause");
    const socket = view.sockets[sockets];
    assert.ok(socket, "a follow socket was opened");
    const url = new URL(socket.url);
    assert.equal(url.pathname, "/tarnwick/rest/tail");
    assert.deepEqual(Object.fromEntries(url.searchParams), { lineCount: String(H), file: files.growing, id: ids.growing });
    await view.expectDrawn(current().end(H), "the end of the log");

    // A few lines, then a burst longer than a page.
    fs.appendFileSync(files.growing, logs.levelsText(3, 100));
    await view.expectDrawn(current().end(H), "three lines appended");
    fs.appendFileSync(files.growing, logs.levelsText(2 * H, 103));
    await view.expectDrawn(current().end(H), "a burst appended");
    await view.screenshot("following");

    // While following, moves do nothing and the bookmarks menu is off.
    assert.equal(await view.page.isDisabled("#nextPage"), true);
    assert.ok(await view.page.$eval("#bookmarksMenu", (a) => a.classList.contains("disabled")));
    const mark = view.mark();
    await view.page.locator("#logView").click();
    for (const name of ["PageUp", "Home", "ArrowUp"]) await view.page.keyboard.press(name);
    await view.page.mouse.wheel(0, -120);

    // Pause: the socket closes; lines written afterwards show only when asked.
    await view.page.click("#follow");
    await view.until(() => document.getElementById("follow").getAttribute("aria-label") === "Follow");
    if (!socket.socket.isClosed()) await socket.socket.waitForEvent("close");
    fs.appendFileSync(files.growing, logs.levelsText(5, 500));
    const form = await view.expectLines(() => view.page.keyboard.press("End"));
    assert.deepEqual(
      view.since(mark, "getLines").map((r) => r.form),
      [form],
      "nothing was asked while following",
    );
    assert.equal(form.action, "end");
    await view.expectDrawn(current().end(H), "the end after the pause");
    await view.close();
  });
});

describe("bookmarks", () => {
  test("clicks in the gutter bookmark lines and the menu jumps back to each", async () => {
    const model = logs.LogModel.ofFile(files.levels);
    const view = await tw.openLog(ids.levels);
    const H = pageRows(view);
    const page = model.forward(0, H);
    await view.expectDrawn(page);
    const row = (line) => view.page.locator(`#logView tr.tw-row[data-s="${line.s}"]`);
    const marked = async () => (await view.rows()).filter((r) => r.marked).map((r) => r.s);
    const menuItems = async () => {
      await view.page.click("#bookmarksMenu");
      await view.page.waitForSelector("#bookmarksMenu + .dropdown-menu.show, .dropdown-menu.show #bookmarkItems");
      return view.page.$$eval("#bookmarkItems a.dropdown-item", (items) =>
        items.map((a) => ({ name: a.querySelector(".tw-bookmark-name").textContent, s: Number(a.dataset.s) })),
      );
    };

    await row(page[3]).locator("td.tw-gutter").click();
    await row(page[7]).locator("td.tw-gutter").click();
    assert.deepEqual(await marked(), [page[3].s, page[7].s]);
    assert.deepEqual(await menuItems(), [
      { name: "Bookmark #1", s: page[3].s },
      { name: "Bookmark #2", s: page[7].s },
    ]);
    await view.screenshot("bookmarks-menu");
    await view.page.keyboard.press("Escape");

    await view.page.locator("#logView").click();
    await view.expectLines(() => view.page.keyboard.press("End"));
    await view.expectDrawn(model.end(H));
    for (const [i, line] of [page[3], page[7]].entries()) {
      await menuItems();
      const form = await view.expectLines(() => view.page.click(`#bookmarkItems a.dropdown-item >> nth=${i}`));
      assert.equal(form.action, "forward", `bookmark #${i + 1}`);
      assert.equal(form.from, String(line.s), `bookmark #${i + 1}`);
      await view.expectDrawn(model.forward(line.s, H), `bookmark #${i + 1}`);
      assert.equal((await view.rows())[0].marked, true, "the bookmarked line is marked");
    }

    // Clearing, then six bookmarks: the oldest is dropped.
    await menuItems();
    await view.page.click("#clearBookmarks");
    assert.deepEqual(await marked(), []);
    const shown = await view.lines();
    for (let i = 0; i < 6; ++i) await view.page.locator(`#logView tr.tw-row[data-s="${shown[i].s}"] td.tw-gutter`).click();
    assert.deepEqual(await marked(), shown.slice(1, 6).map((l) => l.s));
    assert.deepEqual(
      (await menuItems()).map((item) => item.s),
      shown.slice(1, 6).map((l) => l.s),
    );
    await view.page.keyboard.press("Escape");
    // A second click removes a bookmark.
    await view.page.locator(`#logView tr.tw-row[data-s="${shown[1].s}"] td.tw-gutter`).click();
    assert.deepEqual(await marked(), shown.slice(2, 6).map((l) => l.s));
    await view.close();
  });
});

describe("tabs", () => {
  test("an eleventh log is refused and the service log shows why", async () => {
    const names = Array.from({ length: kManyFiles }, (_, i) => `f${String(i + 1).padStart(2, "0")}.log`);
    const fragment = names
      .slice(0, 10)
      .map((name) => `${logHash(ids.many, name)}|0`)
      .join(",");
    const view = await tw.open(`#${fragment}&s=0`);
    await view.waitForLog(logHash(ids.many, names[0]));
    await view.until(() => document.querySelectorAll("#logTabs a.nav-link[data-hash]").length === 10);

    await view.page.click("#newFileTabLink");
    const refused = await view.expectRequest("logError", () =>
      view.page.selectOption(`.tw-source[data-id="${ids.many}"] select.tw-files`, names[10]),
    );
    assert.equal(refused.method, "POST");
    assert.deepEqual(refused.form, { msg: "tooManyOpenTabs" });
    await view.until(() => {
      const active = document.querySelector("#logTabs a.nav-link.active");
      return active && (active.dataset.hash || "").startsWith("log|");
    });
    const hashes = await view.tabHashes();
    assert.equal(hashes.length, 11);
    assert.ok(hashes[0].startsWith("log|"), "the service log tab comes first");
    assert.ok(!hashes.includes(logHash(ids.many, names[10])));
    assert.equal(view.since(0, "openLog").filter((r) => r.query.file.endsWith(names[10])).length, 0);
    // The service log opens at its end, where the refusal was written.
    const service = view.linesRequests().find((f) => f.id === "log");
    assert.equal(service.action, "end");
    await view.until(() => {
      const rows = [...document.querySelectorAll("#logView tr.tw-row[data-s] td.tw-text")];
      return rows.length && rows[rows.length - 1].textContent.includes("Too\u00a0many\u00a0open\u00a0tabs.");
    });

    // Closing one tab, then all of them, leaves the new-file tab and an
    // address that names what is still open.
    await view.page.click(`#logTabs a.nav-link[data-hash="${logHash(ids.many, names[0])}"] + .tw-tab-close`);
    assert.equal((await view.tabHashes()).length, 10);
    assert.equal(await view.page.getAttribute("#newFileTabLink", "class").then((c) => /active/.test(c)), true);
    await view.until((gone) => !window.location.hash.includes(gone), logHash(ids.many, names[0]));
    await view.page.click("#openMenu");
    await view.page.click("#closeAllTabs");
    assert.deepEqual(await view.tabHashes(), []);
    await view.until(() => window.location.hash === "" || window.location.hash === "#");
    await view.close();
  });
});

describe("errors", () => {
  test("a log that cannot be read closes its tab and the service log shows why", async () => {
    const view = await tw.open();
    await view.page.click(`.tw-source[data-id="${ids.missing}"] .tw-open`);
    await view.until(() => {
      const active = document.querySelector("#logTabs a.nav-link.active");
      return active && (active.dataset.hash || "").startsWith("log|");
    });
    assert.deepEqual(
      (await view.tabHashes()).filter((h) => !h.startsWith("log|")),
      [],
      "the missing log's tab is gone",
    );
    const service = view.linesRequests().find((f) => f.id === "log");
    assert.equal(service.action, "end");
    await view.until(() => document.querySelectorAll("#logView tr.tw-row[data-s]").length > 0);
    const rows = await view.rows();
    const text = rows.map((r) => r.text).join("\n");
    assert.ok(text.includes("missing.log"), `the service log names the file:\n${text}`);
    assert.ok(!(await view.page.evaluate(() => window.location.hash)).includes(ids.missing));
    await view.close();
  });
});

describe("sign-in", () => {
  // Runs last: it sets a password, after which every call needs a session.
  test("a request answered 401 reloads the page onto the login page", async () => {
    const names = ["levels", "growing", "many", "missing"];
    await tw.setSources(
      names.map((n) => ({ id: ids[n], path: files[n] })),
      { username: "admin", pwd: "s3cret pass" },
    );
    const view = await tw.open("", { ready: false });
    await view.page.waitForURL(/\/tarnwick\/login$/);
    await view.page.fill("#usr", "admin");
    await view.page.fill("#pwd", "s3cret pass");
    await Promise.all([view.page.waitForURL(/\/tarnwick$/), view.page.click("button[type=submit]")]);
    await view.page.waitForSelector('body[data-ready="true"]', { state: "attached" });
    const id = ids.levels;
    await view.page.click(`.tw-source[data-id="${id}"] .tw-open`);
    await view.waitForLog(logHash(id));

    await view.context.clearCookies();
    await view.page.locator("#logView").click();
    const refused = await view.expectRequest("getLines", () => view.page.keyboard.press("PageDown"));
    assert.equal((await refused.request.response()).status(), 401);
    // The reload keeps the address fragment; the page route sends it on.
    await view.page.waitForURL((url) => url.pathname === "/tarnwick/login");
    assert.equal(await view.page.locator("#usr").count(), 1, "the login form");
    await view.close();
  });
});
