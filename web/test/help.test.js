// The help page: reached from the top bar, from the account menu and with
// the "?" key, opened beside the dashboard, and telling what the dashboard
// has.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

let tw;
let id;

before(async () => {
  tw = await Tarnwick.start();
  const file = logs.write(path.join(tw.logsDir(), "app.log"), logs.levelsText(100));
  [id] = await tw.setSources([file]);
});

after(async () => {
  if (tw) await tw.stop();
});

// Runs action and returns the page it opens, once loaded.
async function opened(view, action) {
  const [page] = await Promise.all([view.context.waitForEvent("page"), action()]);
  await page.waitForLoadState();
  return page;
}

async function expectHelp(page) {
  assert.equal(new URL(page.url()).pathname, "/tarnwick/help");
  const text = await page.textContent("main");
  for (const part of ["Add a log", "Open a log", "Read a log", "margin", "whole line", "Classic View", "user.log"]) {
    assert.ok(text.includes(part), `the help page tells "${part}"`);
  }
  assert.ok(!text.includes("on the left"), "no list on the left that is not there");
}

test("the top bar's help link and the ? key open the help page beside the dashboard", async () => {
  const view = await tw.openLog(id);
  assert.equal(await view.page.getAttribute("#helpLink", "href"), "tarnwick/help");
  const fromLink = await opened(view, () => view.page.click("#helpLink"));
  await expectHelp(fromLink);
  await fromLink.setViewportSize({ width: 1280, height: 1850 });
  await fromLink.screenshot({ path: path.join(require("./harness").paths.screenshots, "help-page.png"), fullPage: true });
  await fromLink.close();

  await view.page.locator("#logView").click();
  const fromKey = await opened(view, () => view.page.keyboard.press("?"));
  await expectHelp(fromKey);
  await fromKey.close();

  // In the search box "?" is a character like any other.
  await view.page.click("#searchText");
  const pages = view.context.pages().length;
  await view.page.keyboard.press("?");
  assert.equal(await view.page.inputValue("#searchText"), "?");
  assert.equal(view.context.pages().length, pages);
  assert.ok(await view.page.isVisible("#logTabs a.nav-link.active"), "the dashboard keeps its tab");
  await view.close();
});

test("with a login, the account menu leads to the help page", async () => {
  await tw.setSources([{ id, path: path.join(tw.logsDir(), "app.log") }], { username: "admin", pwd: "correct horse" });
  const view = await tw.open("", { ready: false });
  await view.page.waitForURL(/\/tarnwick\/login/);
  await view.page.fill("#usr", "admin");
  await view.page.fill("#pwd", "correct horse");
  await Promise.all([view.page.waitForURL(/\/tarnwick$/), view.page.click("#logIn")]);
  await view.page.waitForSelector('body[data-ready="true"]', { state: "attached" });
  await view.page.click("#accountMenuLink");
  await view.page.waitForSelector("#accountHelp", { state: "visible" });
  const help = await opened(view, () => view.page.click("#accountHelp"));
  await expectHelp(help);
  await help.close();
  await view.close();
});
