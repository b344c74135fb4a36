// The settings dialog and its folder picker: from the welcome card to saved
// sources of every kind, the stored passwords a save keeps or drops, the
// login pane's checks, and logging off and on again. Each save is checked
// by the body the page sent and by what the page draws from the answer.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

const PLACEHOLDER = "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009";
// A file name cannot hold "/": this one is markup that would also run a script.
const MARKUP_NAME = "<img src=x onerror=alert(1)><b>x.log";

let tw;
let dir;
const files = {};

before(async () => {
  tw = await Tarnwick.start();
  dir = tw.logsDir();
  files.app = logs.write(path.join(dir, "app.log"), logs.levelsText(50));
  files.markup = logs.write(path.join(dir, MARKUP_NAME), logs.levelsText(20));
  logs.write(path.join(dir, ".hidden.log"), "hidden\n");
  files.multi = path.join(dir, "multi");
  logs.write(path.join(files.multi, "a.log"), logs.levelsText(10));
  logs.write(path.join(files.multi, "b.log"), logs.levelsText(10, 100));
});

after(async () => {
  if (tw) await tw.stop();
});

// --- Helpers ----------------------------------------------------------------

function row(n) {
  return `#sourceRows .tw-source-row:nth-child(${n})`;
}

// A source as the page sends it, with the parts a case decides.
function sent(fields) {
  return { id: "", proto: "local", path: "", server: "", port: 0, user: "", pwd: "", ...fields };
}

async function openSettings(view, pane = "files") {
  await view.page.click("#openSettings");
  await view.page.waitForSelector("#settingsDialog.show");
  if (pane === "login") await view.page.click("#settingsLoginTab");
  await view.page.waitForSelector(pane === "login" ? "#settingsLogin.active" : "#settingsFiles.active");
}

// Clicks Save, waits for "Saved!" and the dialog to close; returns the
// request's JSON body and the answer.
async function save(view) {
  const request = await view.expectRequest("settings", () => view.page.click("#saveSettings"));
  assert.equal(request.method, "POST");
  assert.equal(request.request.headers()["content-type"], "application/json; charset=UTF-8");
  const answer = await (await request.request.response()).json();
  await view.until(() => /Saved!/.test(document.getElementById("saveSettings").textContent) || !document.querySelector("#settingsDialog.show"));
  await view.page.waitForSelector("#settingsDialog", { state: "hidden" });
  return { body: request.json, answer };
}

// The names of the selected entry's entries, in order.
function childNames(view) {
  return view.page.$$eval("#folderTree .tw-tree-row.tw-selected + .tw-tree-children > .tw-tree-item > .tw-tree-row .tw-tree-name",
    (els) => els.map((e) => e.textContent));
}

function treeRow(view, name) {
  return view.page.locator("#folderTree .tw-tree-row", { has: view.page.locator(".tw-tree-name", { hasText: new RegExp("^" + name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$") }) });
}

// Opens the picker from row n (whose field holds find), waits for the tree.
async function openPicker(view, n, find) {
  const request = await view.expectRequest("files", () => view.page.click(row(n) + " .tw-choose-folder"));
  assert.deepEqual(request.json, { path: "", find });
  await view.page.waitForSelector("#folderDialog.show");
  await view.page.waitForSelector("#folderTree .tw-tree-row.tw-selected");
}

// Expands the selected entry of the picker (lazily listed) and waits for its
// entries.
async function expandSelected(view, folder) {
  const request = await view.expectRequest("files", () => view.page.click("#folderTree .tw-tree-row.tw-selected .tw-tree-toggle"));
  assert.deepEqual(request.json, { path: folder, find: "" });
  await view.page.waitForSelector("#folderTree .tw-tree-row.tw-selected[aria-expanded=true] + .tw-tree-children .tw-tree-row");
}

// --- Cases ------------------------------------------------------------------

test("the welcome card opens the settings, where sources of every kind are added with the picker and saved", async () => {
  const view = await tw.open();
  const page = view.page;
  await page.waitForSelector("#welcomeCard");
  assert.equal(await page.locator("#sourceCards .tw-source").count(), 0, "no service-log card without sources");
  assert.equal(await page.isDisabled("#toggleClassicView"), true);
  assert.equal(await page.isVisible("#accountMenu"), false);
  await view.screenshot("welcome");

  await page.click("#welcomeAddFiles");
  await page.waitForSelector("#settingsDialog.show");
  assert.equal(await page.isVisible("#settingsFiles"), true, "the files pane is shown");
  assert.equal(await page.locator("#sourceRows .tw-source-row").count(), 1);
  assert.equal(await page.inputValue(row(1) + " .tw-proto"), "LOCAL");
  assert.equal(await page.getAttribute(row(1) + " .tw-server", "placeholder"), "Full path");
  await view.until(() => document.activeElement && document.activeElement.matches("#sourceRows .tw-source-row:nth-child(1) .tw-server"));
  await page.keyboard.type(files.app);

  // A folder chosen in the picker: the field's text is found, its entries
  // are listed when it is expanded, and Select takes the selected one.
  await page.click("#addFiles");
  await view.until(() => document.activeElement && document.activeElement.matches("#sourceRows .tw-source-row:nth-child(2) .tw-server"));
  await page.keyboard.type(dir);
  await openPicker(view, 2, dir);
  assert.equal(await page.inputValue("#folderPath"), dir);
  assert.equal(await page.textContent("#folderTree .tw-tree-row.tw-selected .tw-tree-name"), path.basename(dir));
  assert.equal(await page.textContent("#folderTree .tw-tree-row[aria-level='1'] .tw-tree-name"), "/");
  await expandSelected(view, dir);
  assert.deepEqual(await childNames(view), ["multi", MARKUP_NAME, "app.log"], "folders first, hidden entries left out");
  await treeRow(view, "multi").click();
  assert.equal(await page.inputValue("#folderPath"), files.multi);
  await page.click("#folderSelect");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.inputValue(row(2) + " .tw-server"), files.multi);
  assert.equal(await page.isVisible("#settingsDialog"), true, "the settings stay open");

  // A file chosen by a double click; its name is text in the tree.
  await page.click("#addFiles");
  await page.keyboard.type(dir);
  await openPicker(view, 3, dir);
  await expandSelected(view, dir);
  assert.equal(await page.locator("#folderTree b").count(), 0);
  await treeRow(view, MARKUP_NAME).dblclick();
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.inputValue(row(3) + " .tw-server"), files.markup);

  // An empty field opens the picker on the server's default folder; Escape
  // closes it and leaves the field alone.
  await page.click("#addFiles");
  await openPicker(view, 4, "");
  assert.equal(await page.inputValue("#folderPath"), "/var/log");
  await view.until(() => {
    const row = document.querySelector("#folderTree .tw-tree-row.tw-selected");
    const tree = document.getElementById("folderTree").getBoundingClientRect();
    const box = row && row.getBoundingClientRect();
    return box && box.top >= tree.top && box.bottom <= tree.bottom;
  });
  await view.screenshot("folder-picker");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.isVisible("#settingsDialog"), true);
  assert.equal(await page.inputValue(row(4) + " .tw-server"), "");
  // Escape pressed while the picker is still fading in (the focus is still
  // in the settings dialog) closes the picker, not the settings.
  await page.click(row(4) + " .tw-choose-folder");
  await page.waitForSelector("#folderDialog.show");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.isVisible("#settingsDialog"), true);
  assert.equal(await page.inputValue(row(4) + " .tw-server"), "");

  // FTP: its fields appear and its port is filled; Enter adds a local row.
  await page.selectOption(row(4) + " .tw-proto", "FTP");
  assert.equal(await page.inputValue(row(4) + " .tw-port"), "21");
  assert.equal(await page.isVisible(row(4) + " .tw-choose-folder"), false);
  await page.fill(row(4) + " .tw-server", "127.0.0.1");
  await page.fill(row(4) + " .tw-path", "/logs/ftp.log");
  await page.fill(row(4) + " .tw-user", "reader");
  await page.fill(row(4) + " .tw-pwd", "secret");
  await page.press(row(4) + " .tw-pwd", "Enter");
  assert.equal(await page.locator("#sourceRows .tw-source-row").count(), 5);
  assert.equal(await page.inputValue(row(5) + " .tw-proto"), "LOCAL");

  // HTTP: one URL field.
  await page.selectOption(row(5) + " .tw-proto", "HTTP");
  assert.equal(await page.getAttribute(row(5) + " .tw-server", "placeholder"), "URL");
  assert.equal(await page.isVisible(row(5) + " .tw-path"), false);
  await page.fill(row(5) + " .tw-server", "http://web:pw@127.0.0.1:8081/logs/web.log");

  // An empty row is not sent.
  await page.click("#addFiles");
  await view.screenshot("settings-files");
  const { body, answer } = await save(view);
  assert.deepEqual(body, {
    logs: {
      descriptors: [
        sent({ path: files.app }),
        sent({ path: files.multi }),
        sent({ path: files.markup }),
        sent({ proto: "ftp", path: "/logs/ftp.log", server: "127.0.0.1", port: 21, user: "reader", pwd: "secret" }),
        sent({ proto: "http", server: "http://web:pw@127.0.0.1:8081/logs/web.log" }),
      ],
    },
    login: { username: "" },
  });
  assert.equal(answer.ok, true);

  // The list shows them, new ones marked, the service log first.
  const ids = answer.logs.descriptors.map((d) => d.id);
  await view.until((n) => document.querySelectorAll("#sourceCards .tw-source").length === n, ids.length + 1);
  assert.deepEqual(await page.$$eval("#sourceCards .tw-source", (els) => els.map((e) => e.getAttribute("data-id"))), ["log", ...ids]);
  assert.equal(await page.locator("#sourceCards .tw-source.tw-new").count(), ids.length);
  assert.equal(await page.isDisabled("#toggleClassicView"), false);
  const card = (id) => `#sourceCards .tw-source[data-id="${id}"]`;
  assert.equal(await page.textContent(card(ids[0]) + " .tw-open"), "app.log");
  assert.equal(await page.getAttribute(card(ids[0]) + " .tw-open", "title"), dir + "/");
  assert.equal(await page.textContent(card(ids[2]) + " .tw-open"), MARKUP_NAME);
  assert.deepEqual(await page.$$eval(card(ids[1]) + " select.tw-files option", (os) => os.map((o) => o.textContent)), ["2 files", "a.log", "b.log"]);
  assert.equal(await page.textContent(card(ids[3]) + " .tw-card-host"), "ftp://127.0.0.1");
  assert.equal(await page.textContent(card(ids[4]) + " .tw-card-host"), "http://127.0.0.1");
  assert.equal(await page.textContent(card(ids[4]) + " .tw-card-path"), "/logs/web.log");
  await view.close();
});

test("a stored password is sent back as the placeholder and kept while the source stays on its server", async () => {
  const view = await tw.open();
  const page = view.page;
  await openSettings(view);
  assert.equal(await page.inputValue(row(4) + " .tw-pwd"), PLACEHOLDER);
  // The HTTP source is edited as its URL, with the placeholder for its password.
  assert.equal(await page.inputValue(row(5) + " .tw-server"), `http://web:${PLACEHOLDER}@127.0.0.1:8081/logs/web.log`);

  const cases = [
    // [what changes, FTP field and value, the password the answer shows]
    ["nothing", null, PLACEHOLDER],
    ["the path", [".tw-path", "/logs/other.log"], PLACEHOLDER],
    ["the server", [".tw-server", "localhost"], ""],
  ];
  for (const [what, change, expected] of cases) {
    if (what !== "nothing") await openSettings(view);
    if (change) await page.fill(row(4) + " " + change[0], change[1]);
    const { body, answer } = await save(view);
    const ftp = body.logs.descriptors[3];
    if (change) assert.equal(ftp[change[0].replace(".tw-", "")], change[1], "the request carries " + what);
    assert.equal(ftp.pwd, PLACEHOLDER, what);
    assert.equal(answer.logs.descriptors[3].pwd, expected, "after changing " + what);
    assert.equal(answer.logs.descriptors[4].pwd, PLACEHOLDER, "the HTTP source keeps its password: " + what);
    assert.equal(answer.logs.descriptors[3].id, body.logs.descriptors[3].id, "the source keeps its id");
  }
  await view.close();
});

test("an HTTP source keeps the scheme it was written with, also on a port of its own", async () => {
  const view = await tw.open();
  const page = view.page;
  await openSettings(view);
  const rows = await page.locator("#sourceRows .tw-source-row").count();
  await page.click("#addFiles");
  const added = row(rows + 1);
  await page.selectOption(added + " .tw-proto", "HTTP");
  await page.fill(added + " .tw-server", "https://127.0.0.1:8443/logs/tls.log");
  const { body, answer } = await save(view);
  assert.deepEqual(body.logs.descriptors[rows], sent({ proto: "http", server: "https://127.0.0.1:8443/logs/tls.log" }));
  const stored = answer.logs.descriptors[rows];
  assert.equal(stored.scheme, "https");
  assert.equal(stored.port, 8443);
  assert.equal(await page.textContent(`#sourceCards .tw-source[data-id="${stored.id}"] .tw-card-host`), "https://127.0.0.1");

  await view.screenshot("sources-https");
  await openSettings(view);
  assert.equal(await page.inputValue(added + " .tw-server"), "https://127.0.0.1:8443/logs/tls.log");
  await view.until(() => getComputedStyle(document.getElementById("settingsDialog")).opacity === "1");
  await view.screenshot("settings-https");
  await page.click(added + " .tw-remove");
  const restored = await save(view);
  assert.equal(restored.answer.logs.descriptors.length, rows);
  await view.close();
});

test("the login pane refuses incomplete logins on the client, marks the fields and shows itself", async () => {
  const view = await tw.open();
  const page = view.page;
  const cases = [
    // [user, password, repeated, fields marked]
    ["", "one", "one", ["adminUser"]],
    ["admin", "", "", ["adminPwd", "adminPwd2"]],
    ["admin", "one", "two", ["adminPwd2"]],
    ["", "", "two", ["adminUser", "adminPwd2"]],
  ];
  for (const [user, pwd, pwd2, marked] of cases) {
    await openSettings(view, "login");
    await page.fill("#adminUser", user);
    await page.fill("#adminPwd", pwd);
    await page.fill("#adminPwd2", pwd2);
    await page.click("#settingsFilesTab");
    const mark = view.mark();
    await page.click("#saveSettings");
    await page.waitForSelector("#settingsLogin.active");
    const invalid = await page.$$eval("#settingsLogin .is-invalid", (els) => els.map((e) => e.id));
    assert.deepEqual(invalid, marked, JSON.stringify([user, pwd, pwd2]));
    assert.equal(view.since(mark, "settings").length, 0, "nothing is sent");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settingsDialog", { state: "hidden" });
  }
  await view.close();
});

test("the picker: typing a path selects its entry, collapsing hands the selection up, a failed listing closes it", async () => {
  const view = await tw.open();
  const page = view.page;
  await openSettings(view);
  await page.fill(row(1) + " .tw-server", dir);
  await openPicker(view, 1, dir);
  await expandSelected(view, dir);
  await page.fill("#folderPath", files.app);
  await view.until(() => document.querySelector("#folderTree .tw-tree-row.tw-selected .tw-tree-name").textContent === "app.log");
  assert.equal(await page.inputValue("#folderPath"), files.app, "typing is left as typed");
  await treeRow(view, path.basename(dir)).locator(".tw-tree-toggle").click();
  await view.until(() => document.querySelector("#folderTree .tw-tree-row.tw-selected[aria-expanded=false]"));
  assert.equal(await page.textContent("#folderTree .tw-tree-row.tw-selected .tw-tree-name"), path.basename(dir));
  assert.equal(await page.inputValue("#folderPath"), dir);
  // The keyboard walks the tree: Right opens a folder and enters it, Left
  // goes back up and closes it, Enter opens and closes.
  const selected = () => page.textContent("#folderTree .tw-tree-row.tw-selected .tw-tree-name");
  const expanded = () => page.getAttribute("#folderTree .tw-tree-row.tw-selected", "aria-expanded");
  await page.focus("#folderTree");
  const keys = [
    // [key, selected entry, its aria-expanded]
    ["ArrowRight", path.basename(dir), "true"],
    ["ArrowRight", "multi", "false"],
    ["ArrowLeft", path.basename(dir), "true"],
    ["ArrowLeft", path.basename(dir), "false"],
    ["Enter", path.basename(dir), "true"],
  ];
  for (const [key, name, open] of keys) {
    await page.keyboard.press(key);
    assert.deepEqual([await selected(), await expanded()], [name, open], key);
  }
  await page.click("#folderSelect");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.inputValue(row(1) + " .tw-server"), dir);

  await page.route("**/tarnwick/rest/files", (route) => route.fulfill({ status: 500, body: "" }));
  await page.click(row(1) + " .tw-choose-folder");
  await page.waitForSelector("#folderDialog", { state: "hidden" });
  assert.equal(await page.isVisible("#settingsDialog"), true);
  await view.close();
});

test("while a save is under way its button spins and is disabled; a failed save returns it to Save", async () => {
  const view = await tw.open();
  const page = view.page;
  // Each save is held until the page has been looked at, then answered.
  let arrived;
  await page.route("**/tarnwick/rest/settings", (route) => {
    if (route.request().method() !== "POST") return route.continue();
    arrived(route);
  });
  await openSettings(view);
  const failures = [
    { status: 500, body: "" },
    { status: 200, contentType: "application/json", body: '{"ok":false}' },
  ];
  for (const failure of failures) {
    const held = new Promise((resolve) => (arrived = resolve));
    await page.click("#saveSettings");
    await page.waitForSelector("#saveSettings:disabled .spinner-border");
    await (await held).fulfill(failure);
    await page.waitForSelector("#saveSettings:enabled");
    assert.equal((await page.textContent("#saveSettings")).trim(), "Save", JSON.stringify(failure));
    assert.equal(await page.isVisible("#settingsDialog"), true);
  }
  await view.close();
});

test("with the last source removed the welcome card returns and the classic view is off", async () => {
  await tw.service.postJson("/tarnwick/rest/preferences", { viewMode: "classic" });
  const view = await tw.open();
  const page = view.page;
  await page.waitForSelector("#sourceTable .tw-source");
  await openSettings(view);
  for (let n = await page.locator("#sourceRows .tw-source-row").count(); n > 0; --n) {
    await page.click(row(1) + " .tw-remove");
  }
  assert.equal(await page.locator("#sourceRows .tw-source-row").count(), 1, "one empty row stays");
  assert.equal(await page.inputValue(row(1) + " .tw-server"), "");
  const { body } = await save(view);
  assert.deepEqual(body.logs.descriptors, []);
  await page.waitForSelector("#welcomeCard");
  assert.equal(await page.isVisible("#sourceTable"), false);
  assert.equal(await page.isDisabled("#toggleClassicView"), true);
  assert.equal(await page.isChecked("#toggleClassicView"), false);
  await view.close();
});

test("a user and password turn the login on; log off, then the login page leads back to the dashboard", async () => {
  const view = await tw.open();
  const page = view.page;
  await openSettings(view, "login");
  assert.equal(await page.isVisible("#adminCurrentPwd"), false, "no password yet: none to give");
  await page.fill("#adminUser", "  admin ");
  await page.fill("#adminPwd", "correct horse");
  await page.fill("#adminPwd2", "correct horse");
  const { body, answer } = await save(view);
  assert.deepEqual(body.login, { username: "admin", pwd: "correct horse" });
  assert.deepEqual(answer.login, { username: "admin", pwd: true });
  await page.waitForSelector("#accountMenu", { state: "visible" });
  assert.equal(await page.textContent("#userName"), "admin");

  // The boxes stand for the stored password now.
  await openSettings(view, "login");
  assert.equal(await page.inputValue("#adminPwd"), PLACEHOLDER);
  assert.equal(await page.inputValue("#adminPwd2"), PLACEHOLDER);
  assert.equal(await page.isVisible("#adminCurrentPwd"), true);
  assert.equal(await page.inputValue("#adminCurrentPwd"), "");
  await view.screenshot("settings-login");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#settingsDialog", { state: "hidden" });

  await page.click("#accountMenuLink");
  await Promise.all([page.waitForURL(/\/tarnwick\/login$/), page.click("#logOff")]);
  await view.screenshot("login-page");
  await page.fill("#usr", "admin");
  await page.fill("#pwd", "wrong");
  await page.click("#logIn");
  await page.waitForSelector(".tw-login-error");
  assert.equal(await page.textContent(".tw-login-error"), "Incorrect password or username");
  assert.equal(await page.inputValue("#usr"), "admin");
  await page.fill("#pwd", "correct horse");
  await Promise.all([page.waitForURL(/\/tarnwick$/), page.click("#logIn")]);
  await page.waitForSelector('body[data-ready="true"]', { state: "attached" });
  assert.equal(await page.textContent("#userName"), "admin");
  await view.close();
});

test("a change of the login asks for the current password, refuses a wrong one and keeps passwords as typed", async () => {
  // The account of the test before: admin, "correct horse".
  const view = await tw.open("", { ready: false });
  const page = view.page;
  await page.waitForURL(/\/tarnwick\/login$/);
  await page.fill("#usr", "admin");
  await page.fill("#pwd", "correct horse");
  await Promise.all([page.waitForURL(/\/tarnwick$/), page.click("#logIn")]);
  await page.waitForSelector('body[data-ready="true"]', { state: "attached" });

  // Without the current password nothing is sent.
  await openSettings(view, "login");
  await page.fill("#adminPwd", " new horse ");
  await page.fill("#adminPwd2", " new horse ");
  await page.click("#settingsFilesTab");
  let mark = view.mark();
  await page.click("#saveSettings");
  await page.waitForSelector("#settingsLogin.active");
  assert.deepEqual(await page.$$eval("#settingsLogin .is-invalid", (els) => els.map((e) => e.id)), ["adminCurrentPwd"]);
  assert.equal(await page.textContent("#adminCurrentPwdFeedback"), "Enter the current password to change the login.");
  assert.equal(view.since(mark, "settings").length, 0, "nothing is sent");

  // A wrong one: the service refuses, the page says so and stays open.
  await page.fill("#adminCurrentPwd", "correct horse ");
  mark = view.mark();
  const refused = await view.expectRequest("settings", () => page.click("#saveSettings"));
  assert.equal(refused.json.login.currentPwd, "correct horse ", "sent as typed");
  await page.waitForSelector("#adminCurrentPwd.is-invalid");
  assert.equal(await page.textContent("#adminCurrentPwdFeedback"), "The current password is not correct.");
  assert.equal(await page.textContent("#saveSettings"), "Save");
  assert.equal(await page.isVisible("#settingsDialog"), true);
  await view.screenshot("settings-current-password");

  // The right one: saved, the new password exactly as typed, a source's too.
  await page.fill("#adminCurrentPwd", "correct horse");
  await page.click("#settingsFilesTab");
  await page.selectOption(row(1) + " .tw-proto", "FTP");
  await page.fill(row(1) + " .tw-server", "127.0.0.1");
  await page.fill(row(1) + " .tw-path", "/logs/ftp.log");
  await page.fill(row(1) + " .tw-user", "reader");
  await page.fill(row(1) + " .tw-pwd", " spaced secret ");
  const { body, answer } = await save(view);
  assert.deepEqual(body.login, { username: "admin", pwd: " new horse ", currentPwd: "correct horse" });
  assert.equal(body.logs.descriptors[0].pwd, " spaced secret ");
  assert.equal(answer.ok, true);

  // Saving again without touching the login needs nothing.
  await openSettings(view, "login");
  assert.equal(await page.inputValue("#adminCurrentPwd"), "", "the box is emptied after a save");
  const again = await save(view);
  assert.deepEqual(again.body.login, { username: "admin" });

  await page.click("#accountMenuLink");
  await Promise.all([page.waitForURL(/\/tarnwick\/login$/), page.click("#logOff")]);
  await page.fill("#usr", "admin");
  await page.fill("#pwd", "new horse");
  await page.click("#logIn");
  await page.waitForSelector(".tw-login-error");
  await page.fill("#pwd", " new horse ");
  await Promise.all([page.waitForURL(/\/tarnwick$/), page.click("#logIn")]);
  await page.waitForSelector('body[data-ready="true"]', { state: "attached" });
  await view.close();
});
