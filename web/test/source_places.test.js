// Where a log is, as the dashboard shows it: remote folders that list
// themselves, local files whose names have no dot, paths typed into the
// folder picker, the host beside every remote path, what the Messages tab
// says about a failed open, and an address that names more logs than fit
// in tabs. Remote sources are real FTP and HTTP servers on 127.0.0.1.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick, repoRoot, logHash } = require("./harness");
const logs = require("./logs");

const FTP_USER = "reader";
const FTP_PASSWORD = "ftp-secret-1";
const MAX_OPEN_TABS = 10;

let tw;
const peers = [];
const files = {};
const ids = {};
let ftpPort = 0;
let httpPort = 0;

// One of the test servers of src/testing, once it says which port it took.
function startPeer(script, args) {
  const child = childProcess.spawn("/usr/bin/python3", [path.join(repoRoot, "src/testing", script), ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  peers.push(child);
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => (err += text));
    child.stdout.on("data", (text) => {
      out += text;
      const found = /port (\d+)/.exec(out);
      if (found) resolve(Number(found[1]));
    });
    child.on("exit", (code) => reject(new Error(script + " ended (" + code + "): " + err)));
  });
}

async function saveSources(descriptors) {
  const answer = await tw.service.postJson("/tarnwick/rest/settings", {
    logs: { descriptors: descriptors.map((d) => ({ id: "", path: "", server: "", port: 0, user: "", pwd: "", ...d })) },
    login: { username: "", pwd: "" },
  });
  assert.equal(answer.status, 200, answer.body);
  return JSON.parse(answer.body).logs.descriptors;
}

before(async () => {
  tw = await Tarnwick.start();
  const dir = tw.logsDir();
  files.dir = dir;
  const remote = path.join(tw.folder, "remote");
  logs.write(path.join(remote, "logs", "a.log"), logs.levelsText(10));
  logs.write(path.join(remote, "logs", "b.log"), logs.levelsText(10, 50));
  logs.write(path.join(remote, "logs", "notes.txt"), "not a log\n");
  logs.write(path.join(remote, "web", "app.log"), logs.levelsText(30));
  ftpPort = await startPeer("ftp_server.py", [remote, FTP_USER, FTP_PASSWORD]);
  httpPort = await startPeer("http_server.py", [remote]);

  files.vanish = logs.write(path.join(dir, "vanish.log"), logs.levelsText(5));
  files.binary = path.join(dir, "binary.log");
  fs.writeFileSync(files.binary, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 151 + 7) % 256)));
  files.tabs = [];
  for (let i = 0; i <= MAX_OPEN_TABS; ++i) files.tabs.push(logs.write(path.join(dir, "tabs", `t${i}.log`), logs.levelsText(5, i * 10)));
  const web = (host, file) => ({ proto: "http", server: `http://${host}:${httpPort}/files/web/${file}` });
  const saved = await saveSources([
    { proto: "ftp", path: "/logs/", server: "127.0.0.1", port: ftpPort, user: FTP_USER, pwd: FTP_PASSWORD },
    web("127.0.0.1", "app.log"),
    web("localhost", "app.log"),
    web("127.0.0.1", "gone.log"),
    { proto: "local", path: files.vanish },
    { proto: "local", path: files.binary },
    // Nothing listens on port 1 of this machine: the listing is refused.
    { proto: "ftp", path: "/down/", server: "127.0.0.1", port: 1, user: FTP_USER, pwd: FTP_PASSWORD },
    ...files.tabs.map((p) => ({ proto: "local", path: p })),
  ]);
  [ids.ftpFolder, ids.webA, ids.webB, ids.webGone, ids.vanish, ids.binary, ids.ftpDown] = saved.slice(0, 7).map((d) => d.id);
  ids.tabs = saved.slice(7).map((d) => d.id);
});

after(async () => {
  for (const child of peers) child.kill("SIGKILL");
  if (tw) await tw.stop();
});

// --- Helpers ----------------------------------------------------------------

const card = (id) => `#sourceCards .tw-source[data-id="${id}"]`;

async function showSources(view) {
  await view.page.click("#newFileTabLink");
  await view.page.waitForSelector("#newFileTab", { state: "visible" });
}

// Opens through action and waits for the shown tab to be labelled label.
async function opened(view, action, label) {
  const request = await view.expectRequest("openLog", action);
  await view.until((label) => {
    const tab = document.querySelector("#logTabs .nav-link.active .tw-tab-label");
    return tab && tab.textContent === label && !document.body.classList.contains("tw-no-log");
  }, label);
  return request.query;
}

async function recentTexts(view) {
  return view.page.$$eval("#recentFiles .tw-recent-item", (els) => els.map((e) => e.textContent));
}

async function openSettings(view) {
  await view.page.click("#openSettings");
  await view.page.waitForSelector("#settingsDialog.show");
  await view.page.waitForSelector("#settingsFiles.active");
}

const lastRow = "#sourceRows .tw-source-row:last-child";

// --- Cases ------------------------------------------------------------------

test("a remote folder lists its log files when first shown, and keeps them across a save", async () => {
  const view = await tw.open();
  const page = view.page;
  const options = card(ids.ftpFolder) + " select.tw-files option";
  await view.until((at) => document.querySelectorAll(at).length === 3, options);
  assert.deepEqual(await page.$$eval(options, (os) => os.map((o) => o.textContent)), ["2 files", "a.log", "b.log"]);
  // Listed without Refresh, taking what the server has (asked again while
  // the listing runs).
  const asked = view.requests.filter((r) => r.name === "listFiles" && r.form.id === ids.ftpFolder).map((r) => r.form);
  assert.ok(asked.length >= 1);
  for (const form of asked) assert.deepEqual(form, { id: ids.ftpFolder, refresh: "false" });
  await view.screenshot("remote-folder-listed");

  const mark = view.mark();
  await openSettings(view);
  await view.expectRequest("settings", () => page.click("#saveSettings"));
  await page.waitForSelector("#settingsDialog", { state: "hidden" });
  assert.equal(await page.locator(options).count(), 3, "the redrawn card keeps its files");
  assert.equal(view.since(mark, "listFiles").filter((r) => r.form.id === ids.ftpFolder).length, 0);

  const query = await opened(view, () => page.selectOption(card(ids.ftpFolder) + " select.tw-files", "b.log"), "b.log");
  assert.deepEqual(query, { file: "/logs/b.log", id: ids.ftpFolder, skipRecentList: "false" });
  await page.waitForSelector("#logView tr.tw-row[data-s]");
  await view.close();
});

test("a failing first listing says so on its card and leaves the page where it was", async () => {
  const view = await tw.open();
  const page = view.page;
  await view.until((at) => { const e = document.querySelector(at); return e && e.textContent === "Could not list files"; },
    card(ids.ftpDown) + " .tw-no-files");
  assert.equal(await page.locator(card(ids.ftpDown) + ".tw-listing").count(), 0);
  assert.equal(await page.isVisible("#newFileTab"), true);
  assert.deepEqual(await view.tabHashes(), []);
  await view.close();
});

test("a file without a dot in its name is a file, a folder is a folder, however they are written", async () => {
  const dir = path.join(files.dir, "plain");
  const syslog = logs.write(path.join(dir, "syslog"), logs.levelsText(12));
  logs.write(path.join(dir, "rotated.d", "x.log"), logs.levelsText(3));
  const view = await tw.open();
  const page = view.page;
  await openSettings(view);
  const paths = [syslog, path.join(dir, "rotated.d")];
  for (const p of paths) {
    await page.click("#addFiles");
    await page.fill(lastRow + " .tw-server", p);
  }
  const request = await view.expectRequest("settings", () => page.click("#saveSettings"));
  await page.waitForSelector("#settingsDialog", { state: "hidden" });
  const saved = (await request.request.response().then((r) => r.json())).logs.descriptors;
  const file = saved.find((d) => d.path === syslog);
  const folder = saved.find((d) => d.path === paths[1] + "/");
  assert.ok(file && folder, JSON.stringify(saved));
  assert.equal(file.multi, false);
  assert.deepEqual(folder.files, ["x.log"]);

  await view.until((at) => document.querySelector(at), card(folder.id) + " .tw-open");
  assert.equal(await page.textContent(card(folder.id) + " .tw-open"), "x.log");
  assert.equal(await page.locator(card(file.id) + " .tw-refresh").count(), 0, "a file has nothing to list");
  await opened(view, () => page.click(card(file.id) + " .tw-open"), "syslog");
  await page.waitForSelector("#logView tr.tw-row[data-s]");
  await view.close();
});

test("the folder picker goes to a typed path it has not loaded, and says when there is none", async () => {
  const deep = logs.write(path.join(files.dir, "picker", "far", "below", "deep.log"), logs.levelsText(3));
  const view = await tw.open();
  const page = view.page;
  await openSettings(view);
  await page.click("#addFiles");
  await page.click(lastRow + " .tw-choose-folder");
  await page.waitForSelector("#folderDialog.show");
  await page.waitForSelector("#folderTree .tw-tree-row");

  // Select at once, before the pause after typing: the typed path is chosen.
  await page.fill("#folderPath", deep);
  const find = await view.expectRequest("files", () => page.click("#folderSelect"));
  assert.deepEqual(find.json, { path: "", find: deep });
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.inputValue(lastRow + " .tw-server"), deep);

  // A path that is not there: said so, nothing chosen, the dialog stays.
  await page.click(lastRow + " .tw-choose-folder");
  await page.waitForSelector("#folderDialog.show");
  const missing = path.join(files.dir, "picker", "nowhere", "x.log");
  await page.fill("#folderPath", missing);
  await page.press("#folderPath", "Enter");
  await page.waitForSelector("#folderNote:not([hidden])");
  assert.equal(await page.textContent("#folderNote"), "No such file or folder: " + missing);
  assert.equal(await page.isVisible("#folderDialog"), true);
  await view.screenshot("folder-picker-no-such-path");
  // Typing on clears the note; a path the tree knows selects its entry.
  await page.fill("#folderPath", path.dirname(deep));
  assert.equal(await page.isVisible("#folderNote"), false);
  await view.until(() => {
    const row = document.querySelector("#folderTree .tw-tree-row.tw-selected .tw-tree-name");
    return row && row.textContent === "below";
  });
  await page.click("#folderSelect");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.inputValue(lastRow + " .tw-server"), path.dirname(deep));
  await view.close();
});

test("remote paths carry their host in tabs, recent files and the table; a failed open is no recent file", async () => {
  const view = await tw.open();
  const page = view.page;
  await opened(view, () => page.click(card(ids.webA) + " .tw-open"), "app.log");
  await page.waitForSelector("#logView tr.tw-row[data-s]");
  await showSources(view);
  await opened(view, () => page.click(card(ids.webB) + " .tw-open"), "app.log");
  await page.waitForSelector("#logView tr.tw-row[data-s]");
  const tabs = await page.$$eval("#logTabs a.nav-link[data-hash]", (links) =>
    links.map((a) => [a.querySelector(".tw-tab-label").textContent, (a.querySelector(".tw-tab-host") || {}).textContent, a.title]));
  assert.deepEqual(tabs, [
    ["app.log", "127.0.0.1", "127.0.0.1:/files/web/app.log"],
    ["app.log", "localhost", "localhost:/files/web/app.log"],
  ]);
  await view.screenshot("remote-tabs-with-hosts");

  // A missing download and a file that is not text: their tabs close,
  // Messages says why, and neither is a recent file.
  for (const id of [ids.webGone, ids.binary]) {
    await showSources(view);
    await opened(view, () => page.click(card(id) + " .tw-open"), "Messages");
  }
  const expected = ["localhost:/files/web/app.log", "127.0.0.1:/files/web/app.log"];
  // Each became recent with its first page.
  await view.until((want) => JSON.stringify([...document.querySelectorAll("#recentFiles .tw-recent-item")]
    .slice(0, 2).map((e) => e.textContent)) === JSON.stringify(want), expected);
  const recent = await recentTexts(view);
  assert.ok(!recent.some((r) => /gone\.log|binary\.log/.test(r)), recent.join("\n"));
  await view.close();

  const again = await tw.open();
  assert.deepEqual(await recentTexts(again), recent, "the server recorded the same");
  await again.page.click("#viewMenu");
  await again.expectRequest("preferences", () => again.page.click("label[for=toggleClassicView]"));
  await again.page.waitForSelector("#sourceTable .tw-source");
  const row = (id) => again.page.textContent(`#sourceTable .tw-source[data-id="${id}"] .tw-col-path`);
  assert.deepEqual([await row(ids.webA), await row(ids.webB), await row(ids.ftpFolder)],
    ["127.0.0.1:/files/web/app.log", "localhost:/files/web/app.log", "127.0.0.1:/logs/"]);
  await again.screenshot("sources-table-remote");
  await again.expectRequest("preferences", () => again.page.click("label[for=toggleClassicView]"));
  await again.page.click("#openMenu");
  await again.screenshot("recent-files-with-hosts");
  await again.close();
});

test("the Messages tab tells why a file did not open, and nothing else", async () => {
  const view = await tw.open();
  const page = view.page;
  fs.rmSync(files.vanish);
  await opened(view, () => page.click(card(ids.vanish) + " .tw-open"), "Messages");
  assert.equal(await view.activeHash(), "log|");
  const want = `Unable to open file: 'local:${files.vanish}': open ${files.vanish}: No such file or directory`;
  await view.until((want) => [...document.querySelectorAll("#logView td.tw-text")]
    .some((td) => td.textContent.replace(/\u00a0/g, " ").includes(want)), want);
  const lines = (await view.lines()).map((l) => l.text);
  assert.ok(lines.every((l) => !/Version:|licensed/.test(l)), "no start-up banner:\n" + lines.join("\n"));
  assert.equal(await page.getAttribute("#logTabs a.nav-link.active", "title"), "Messages");
  await view.screenshot("messages-tab-cause");
  await view.close();
});

test("an address naming more logs than tabs opens ten and refuses the rest as any open would", async () => {
  const hashes = ids.tabs.map((id) => logHash(id));
  const view = await tw.open("#" + hashes.map((h) => h + "|0").join(",") + "&s=0");
  const refused = await view.expectRecorded("logError", () => true);
  assert.deepEqual(refused.form, { msg: "tooManyOpenTabs" });
  await view.waitForLog("log|");
  await view.until((n) => document.querySelectorAll("#logTabs a.nav-link[data-hash]").length === n, MAX_OPEN_TABS + 1);
  assert.deepEqual(await view.tabHashes(), ["log|", ...hashes.slice(0, MAX_OPEN_TABS)]);
  assert.equal(view.requests.filter((r) => r.name === "logError").length, 1);
  const text = (await view.lines()).map((l) => l.text).join("\n");
  assert.match(text, /Too many open tabs\./);
  await view.close();
});
