// The first run in the browser: without a password, a browser meets the
// setup page until it enters the one-time setup token (or opens the link
// developer mode prints); a token works once.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");

let tw;

before(async () => {
  tw = await Tarnwick.start({ setup: false });
});

after(async () => {
  if (tw) await tw.stop();
});

function token() {
  return fs.readFileSync(path.join(tw.service.dataDir, "setup-token"), "utf8").trim();
}

test("the setup page refuses a wrong token and lets the right one in once", async () => {
  const view = await tw.open("", { ready: false });
  const { page } = view;
  assert.match(page.url(), /\/tarnwick\/setup$/);
  await page.waitForSelector("#token");
  assert.equal(await page.isVisible(".tw-login-error"), false);
  assert.match(await page.textContent(".tw-setup-file"), /\/data\/setup-token$/);
  await view.screenshot("setup-page");

  await page.fill("#token", "not-the-token");
  await Promise.all([page.waitForNavigation(), page.click("#setUp")]);
  assert.equal(
    (await page.textContent(".tw-login-error")).trim(),
    "Incorrect setup token. A token works once; restarting the service makes a new one.",
  );
  await view.screenshot("setup-wrong-token");

  const right = token();
  await page.fill("#token", right);
  await Promise.all([page.waitForURL(/\/tarnwick$/), page.click("#setUp")]);
  await page.waitForSelector('body[data-ready="true"]', { state: "attached" });
  const cookies = await view.context.cookies();
  const setup = cookies.find((c) => c.name === "tarnwick_setup");
  assert.ok(setup && setup.httpOnly && setup.sameSite === "Strict", JSON.stringify(cookies));
  await view.close();

  // Another browser with the same token: refused, it was used.
  const late = await tw.open("", { ready: false });
  await late.page.goto(tw.origin + "/tarnwick/?token=" + encodeURIComponent(right));
  assert.match(late.page.url(), /\/tarnwick\/setup\?token=/);
  await late.page.waitForSelector(".tw-login-error:not(.d-none)");
  await late.close();
});

test("the link developer mode prints opens the dashboard at once, after every start", async () => {
  await tw.service.stop();
  await tw.service.launch();
  const link = /Open this link to set up the login: (\S+)/.exec(tw.service.stdout);
  assert.ok(link, tw.service.stdout);
  assert.equal(link[1], "http://localhost:" + tw.port + "/tarnwick/?token=" + token());
  const view = await tw.open("", { ready: false });
  // The link names localhost; the test's browser reaches the same port there.
  await view.page.goto(link[1]);
  await view.page.waitForURL(/\/tarnwick$/);
  await view.page.waitForSelector('body[data-ready="true"]', { state: "attached" });
  await view.close();
});
