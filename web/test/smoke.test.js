// The dashboard loads in a real browser from the real service, says it is
// ready, and nothing in it fails.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");

let tw;
before(async () => {
  tw = await Tarnwick.start();
});
after(async () => {
  if (tw) await tw.stop();
});

test("the dashboard loads and becomes ready without errors", async () => {
  const view = await tw.open();
  assert.match(await view.page.title(), /^Tarnwick/);
  await view.screenshot("smoke-dashboard");
  await view.close();
});
