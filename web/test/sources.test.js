// The new-file tab: the sources as cards and as table rows, opening from
// them, listing a folder again, the recent-files menu, the view switches,
// and the error page. Names that look like markup must stay text.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

// A file name cannot hold "/": this one is markup that would also run a script.
const MARKUP_NAME = "<img src=x onerror=alert(1)><b>x.log";
const NARROW = { width: 420, height: 860 };

let tw;
const files = {};
const ids = {};
const names = ["app", "markup", "multi", "one", "none", "recent"];

before(async () => {
  tw = await Tarnwick.start();
  const dir = tw.logsDir();
  files.dir = dir;
  files.app = logs.write(path.join(dir, "app.log"), logs.levelsText(200));
  files.markup = logs.write(path.join(dir, MARKUP_NAME), logs.levelsText(20));
  files.multi = path.join(dir, "multi") + "/";
  logs.write(path.join(files.multi, "a.log"), logs.levelsText(10));
  logs.write(path.join(files.multi, "b.log"), logs.levelsText(10, 100));
  files.one = path.join(dir, "one") + "/";
  logs.write(path.join(files.one, "only.log"), logs.levelsText(10));
  files.none = path.join(dir, "none") + "/";
  logs.write(path.join(files.none, "readme.txt"), "not a log\n");
  // Long enough for the recent-files menu to cut its paths.
  files.recent = path.join(dir, "recently-opened-files-in-a-folder-with-a-long-name") + "/";
  for (let i = 1; i <= 8; ++i) logs.write(path.join(files.recent, `r${i}.log`), logs.levelsText(5, i * 10));
  const saved = await tw.setSources(names.map((n) => files[n]));
  names.forEach((n, i) => (ids[n] = saved[i]));
});

after(async () => {
  if (tw) await tw.stop();
});

// --- Helpers ----------------------------------------------------------------

const card = (id) => `#sourceCards .tw-source[data-id="${id}"]`;
const tableRow = (id) => `#sourceTable .tw-source[data-id="${id}"]`;

function tail(text, max) {
  return text.length > max ? "\u2026" + text.slice(-max) : text;
}

// The View menu stays open while its switches flip. A narrow window folds
// the menus behind the navigation bar's toggle.
async function openViewMenu(view) {
  const page = view.page;
  if (await page.isVisible("#viewMenu + .dropdown-menu")) return;
  if (!(await page.isVisible("#viewMenu"))) {
    await page.click(".navbar-toggler");
    await page.waitForSelector("#mainMenu.show");
  }
  await page.click("#viewMenu");
}

async function switchView(view, id, json) {
  await openViewMenu(view);
  const request = await view.expectRequest("preferences", () => view.page.click(`label[for=${id}]`));
  assert.deepEqual(request.json, json);
}

// Opens through action and waits for the tab of file to be the current one.
async function opened(view, action, label) {
  const request = await view.expectRequest("openLog", action);
  await view.until((label) => {
    const tab = document.querySelector("#logTabs .nav-link.active .tw-tab-label");
    return tab && tab.textContent === label && !document.body.classList.contains("tw-no-log");
  }, label);
  return request.query;
}

async function showSources(view) {
  await view.page.click("#newFileTabLink");
  await view.page.waitForSelector("#newFileTab", { state: "visible" });
}

async function recentTexts(view) {
  return view.page.$$eval("#recentFiles .tw-recent-item", (els) => els.map((e) => e.textContent));
}

// --- Cases ------------------------------------------------------------------

test("cards and table list every source, the service log first and the new ones marked", async () => {
  const view = await tw.open();
  const page = view.page;
  const host = await page.evaluate(() => Tarnwick.Curr.hostname);
  await page.waitForSelector("#sourceCards .tw-source");
  assert.deepEqual(await page.$$eval("#sourceCards .tw-source", (els) => els.map((e) => e.getAttribute("data-id"))),
    ["log", ...names.map((n) => ids[n])]);
  assert.equal(await page.locator("#sourceCards .tw-source.tw-new").count(), names.length);

  const cards = [
    // [item, host line, file part, path line or null]
    ["log", host, { link: "Messages" }, "/tarnwick/log/"],
    [ids.app, host, { link: "app.log" }, files.app],
    [ids.markup, host, { link: MARKUP_NAME }, files.markup],
    [ids.multi, host, { options: ["2 files", "a.log", "b.log"] }, null],
    [ids.one, host, { link: "only.log" }, files.one],
    [ids.none, host, { text: "No files found" }, files.none],
  ];
  for (const [id, hostLine, filePart, pathLine] of cards) {
    const at = card(id);
    assert.equal(await page.textContent(at + " .tw-card-host"), hostLine, id);
    if (filePart.link) assert.equal(await page.textContent(at + " .tw-open"), filePart.link, id);
    if (filePart.text) assert.equal(await page.textContent(at + " .tw-no-files"), filePart.text, id);
    if (filePart.options) {
      assert.deepEqual(await page.$$eval(at + " select.tw-files option", (os) => os.map((o) => o.textContent)), filePart.options);
      assert.equal(await page.$eval(at + " select.tw-files option", (o) => o.disabled), true);
      assert.equal(await page.textContent(at + " .tw-card-short-path"), tail(files.multi, 15));
    }
    if (pathLine) assert.equal(await page.textContent(at + " .tw-card-path"), pathLine, id);
    assert.equal(await page.locator(at + " .tw-refresh").count(), id === ids.multi || id === ids.one || id === ids.none || id === ids.recent ? 1 : 0);
  }
  assert.equal(await page.locator("#newFileTab b").count(), 0, "a name is never markup");
  await view.screenshot("sources-cards");

  await switchView(view, "toggleClassicView", { viewMode: "classic" });
  await page.waitForSelector("#sourceTable .tw-source");
  assert.equal(await page.isVisible("#sourceCards"), false);
  const rows = await page.$$eval("#sourceTable tbody .tw-source", (trs) =>
    trs.map((tr) => [
      tr.getAttribute("data-id"),
      tr.querySelector(".tw-col-file").querySelector(".tw-open, .tw-no-files, select.tw-files option").textContent,
      tr.querySelector(".tw-col-path").textContent,
      tr.querySelector(".tw-server-name").textContent,
      tr.classList.contains("tw-new"),
    ]));
  assert.deepEqual(rows, [
    ["log", "Messages", "/tarnwick/log/", "VIRTUAL", false],
    [ids.app, "app.log", files.app, "LOCAL", true],
    [ids.markup, MARKUP_NAME, files.markup, "LOCAL", true],
    [ids.multi, "2 files", files.multi, "LOCAL", true],
    [ids.one, "only.log", files.one, "LOCAL", true],
    [ids.none, "No files found", files.none, "LOCAL", true],
    [ids.recent, "8 files", files.recent, "LOCAL", true],
  ]);
  assert.equal(await page.locator("#sourceTable b").count(), 0);
  await page.click(".tw-new-file-title"); // closes the menu
  await view.screenshot("sources-table");

  // The narrow window, both ways (for people to look at).
  const narrow = await tw.open("", { viewport: NARROW });
  await narrow.page.waitForSelector("#sourceTable .tw-source");
  assert.equal(await narrow.page.isChecked("#toggleClassicView"), true, "the view survives a reload");
  await narrow.screenshot("sources-table-narrow");
  await switchView(narrow, "toggleClassicView", { viewMode: "modern" });
  await narrow.page.waitForSelector("#sourceCards .tw-source");
  await narrow.page.click(".navbar-toggler");
  await narrow.page.waitForSelector("#mainMenu", { state: "hidden" });
  await narrow.screenshot("sources-cards-narrow");
  await narrow.close();
  await view.close();
});

test("opening from the list: a file, the service log at its end, a folder's file; the new mark goes", async () => {
  const view = await tw.open();
  const page = view.page;
  await page.waitForSelector(card(ids.app) + ".tw-new");
  assert.deepEqual(await opened(view, () => page.click(card(ids.app) + " .tw-open"), "app.log"),
    { file: files.app, id: ids.app, skipRecentList: "false" });
  await showSources(view);
  assert.equal(await page.locator(card(ids.app) + ".tw-new").count(), 0);

  const lines = view.expectLines(() => opened(view, () => page.click(card("log") + " .tw-open"), "Messages"));
  assert.equal((await lines).action, "end");
  await showSources(view);

  const query = await opened(view, () => page.selectOption(card(ids.multi) + " select.tw-files", "b.log"), "b.log");
  assert.deepEqual(query, { file: files.multi + "b.log", id: ids.multi, skipRecentList: "false" });
  await showSources(view);
  assert.equal(await page.$eval(card(ids.multi) + " select.tw-files", (s) => s.selectedIndex), 0);

  await opened(view, () => page.click(card(ids.markup) + " .tw-open"), MARKUP_NAME);
  assert.equal(await page.locator("#logTabs b").count(), 0);
  await showSources(view);
  await opened(view, () => page.click(card(ids.one) + " .tw-open"), "only.log");
  await view.close();
});

test("refresh lists a folder again, asks again while the listing is not ready, and shows the service log when it fails", async () => {
  const view = await tw.open();
  const page = view.page;
  logs.write(path.join(files.multi, "c.log"), logs.levelsText(10, 200));
  const answers = [{ ok: true, ready: false, reason: "", files: null }];
  await page.route("**/tarnwick/rest/listFiles", (route) => {
    const answer = answers.shift();
    if (answer) route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
    else route.continue();
  });
  const mark = view.mark();
  await page.click(card(ids.multi) + " .tw-refresh");
  await page.waitForSelector(card(ids.multi) + ".tw-listing");
  await view.until((at) => document.querySelectorAll(at).length === 4, card(ids.multi) + " select.tw-files option");
  assert.equal(await page.locator(card(ids.multi) + ".tw-listing").count(), 0);
  assert.deepEqual(view.since(mark, "listFiles").map((r) => r.form), [
    { id: ids.multi, refresh: "true" },
    { id: ids.multi, refresh: "false" },
  ]);
  assert.deepEqual(await page.$$eval(card(ids.multi) + " select.tw-files option", (os) => os.map((o) => o.textContent)),
    ["3 files", "a.log", "b.log", "c.log"]);

  answers.push({ ok: false, ready: false, reason: "failed", files: null });
  await opened(view, () => page.click(card(ids.multi) + " .tw-refresh"), "Messages");
  await showSources(view);
  assert.equal(await page.locator(card(ids.multi) + ".tw-listing").count(), 0);
  await view.close();
});

test("the recent-files menu: newest first, seven at most, cut paths, opening and clearing", async () => {
  const view = await tw.open();
  const page = view.page;
  // What the earlier cases opened, from the page data.
  const before = await recentTexts(view);
  assert.deepEqual(before, [files.one + "only.log", files.markup, files.multi + "b.log", files.app].map((p) => tail(p, 70)));
  assert.equal(await page.locator("#recentFiles b").count(), 0);
  await page.click("#openMenu");
  await opened(view, () => page.click("#recentFiles .tw-recent-item:nth-child(4)"), "app.log");

  for (let i = 1; i <= 8; ++i) {
    await showSources(view);
    await opened(view, () => page.selectOption(card(ids.recent) + " select.tw-files", `r${i}.log`), `r${i}.log`);
  }
  const expected = [8, 7, 6, 5, 4, 3, 2].map((i) => tail(`${files.recent}r${i}.log`, 70));
  assert.ok(expected[0].startsWith("\u2026"), "the paths are long enough to be cut");
  assert.deepEqual(await recentTexts(view), expected);
  await page.click("#openMenu");
  await view.screenshot("recent-files");
  await view.close();

  const again = await tw.open();
  assert.deepEqual(await recentTexts(again), expected, "the server kept the same seven");
  await again.page.click("#openMenu");
  const query = await opened(again, () => again.page.click("#recentFiles .tw-recent-item:nth-child(4)"), "r5.log");
  assert.deepEqual(query, { file: files.recent + "r5.log", id: ids.recent, skipRecentList: "false" });
  await again.page.click("#openMenu");
  const clear = await again.expectRequest("clearRecentFiles", () => again.page.click("#clearRecentFiles"));
  assert.equal(clear.method, "POST");
  assert.deepEqual(await recentTexts(again), []);
  assert.equal(await again.page.textContent("#recentFiles"), "No recent files");
  await again.close();

  const cleared = await tw.open();
  assert.deepEqual(await recentTexts(cleared), []);
  await cleared.close();
});

test("the colour switch repaints open logs without level colours and back", async () => {
  const view = await tw.open();
  const page = view.page;
  await opened(view, () => page.click(card(ids.app) + " .tw-open"), "app.log");
  await page.waitForSelector("#logView tr.tw-level-E");
  for (const on of [false, true]) {
    const mark = view.mark();
    await openViewMenu(view);
    await view.expectLines(() => page.click("label[for=toggleColorLines]"));
    assert.deepEqual(view.since(mark, "preferences").map((r) => r.json), [{ colorLines: String(on) }]);
    await view.until((on) => (document.querySelector("#logView tr.tw-level-E") !== null) === on, on);
  }
  await view.close();
});

test("the error page names the failure, and a long reason wraps", async () => {
  const view = await tw.open("", { ready: false });
  const page = view.page;
  const cases = [
    // [address, status, status text]
    [tw.origin + "/tarnwick/no-such-page", 404, /^Error 404: Not Found$/, "error-page"],
    // A name that is not a loopback name: refused until a password is set.
    [`http://tarnwick.localhost:${tw.port}/tarnwick`, 403, /^Error 403: Forbidden\. Set a password first/, "error-page-403"],
  ];
  for (const [address, status, statusText, shot] of cases) {
    const response = await page.goto(address);
    assert.equal(response.status(), status, address);
    assert.equal(await page.textContent("h1"), "Something Failed");
    assert.match(await page.textContent(".tw-status"), statusText);
    assert.match(await page.textContent(".tw-version"), /Tarnwick/);
    await view.screenshot(shot);
  }
  await view.close();
});
