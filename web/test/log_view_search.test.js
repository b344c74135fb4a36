// Searching a log: forward and backward, next and previous, the keys that
// repeat a search, match case, regular expressions, whole word, "Not found"
// and reset. Each step is checked three ways: the request the page sent,
// the page drawn (computed from the file), and the hits marked in it.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

let tw;
let file;
let id;
let model;

before(async () => {
  tw = await Tarnwick.start();
  file = logs.write(path.join(tw.logsDir(), "levels.log"), logs.levelsText(2000));
  [id] = await tw.setSources([file]);
  model = logs.LogModel.ofFile(file);
});

after(async () => {
  if (tw) await tw.stop();
});

// The texts the page should mark in a row: every match, as the page's own
// highlighting finds them (literal text unless regex; case ignored unless
// match case).
function expectedHits(text, { search, regex, matchCase }) {
  if (!search) return [];
  const source = regex ? search : search.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
  return [...text.matchAll(new RegExp(source, matchCase ? "g" : "gi"))].map((m) => m[0]);
}

const type = (text, key) => async (view) => {
  await view.page.fill("#searchText", text);
  await view.page.press("#searchText", key);
};
const click = (selector) => (view) => view.page.click(selector);
const key = (name) => (view) => view.page.keyboard.press(name);
const last = (lines) => lines[lines.length - 1];

// Steps in order, on one page. set: what the step changes in the search
// state; from: the offset the request must carry, from the lines before.
const steps = [
  { name: "Enter searches forward from the first line", act: type("needle", "Enter"), set: { search: "needle" }, action: "searchforward", from: (l) => l[0].s },
  { name: "next searches from the second line", act: click("#searchNext"), action: "searchforward", from: (l) => l[1].s },
  { name: "F3 repeats forward", act: key("F3"), action: "searchforward", from: (l) => l[1].s },
  { name: "previous searches back from before the first line", act: click("#searchPrev"), action: "searchbackward", from: (l) => l[0].s - 1 },
  { name: "Ctrl+G repeats backward", act: key("Control+g"), action: "searchbackward", from: (l) => l[0].s - 1 },
  { name: "the search button searches forward", act: click("#searchApply"), action: "searchforward", from: (l) => l[0].s },
  { name: "Shift+Enter searches back from the end of the page", act: type("code=4", "Shift+Enter"), set: { search: "code=4" }, action: "searchbackward", from: (l) => last(l).e - 1 },
  { name: "a new text searches forward", act: type("Gamma", "Enter"), set: { search: "Gamma" }, action: "searchforward", from: (l) => l[0].s },
  { name: "match case on searches again", act: click("#searchMatchCase"), set: { matchCase: true }, action: "searchforward", from: (l) => l[0].s },
  { name: "next skips lower case with match case on", act: click("#searchNext"), action: "searchforward", from: (l) => l[1].s },
  { name: "match case off searches again", act: click("#searchMatchCase"), set: { matchCase: false }, action: "searchforward", from: (l) => l[0].s },
  { name: "an expression taken as text is not found", act: type("request 1\\d\\d3 ", "Enter"), set: { search: "request 1\\d\\d3 " }, action: "searchforward", from: (l) => l[0].s, notFound: true },
  { name: "regex on finds it", act: click("#searchRegex"), set: { regex: true }, action: "searchforward", from: (l) => l[0].s },
  { name: "whole word changes the request only", act: click("#searchWholeWord"), set: { wholeWord: true }, action: "searchforward", from: (l) => l[0].s },
];

test("searching forward, backward, next, previous, with match case and regex", async () => {
  const view = await tw.openLog(id);
  const H = Number(view.linesRequests()[0].lineCount);
  await view.expectDrawn(model.forward(0, H));
  // Ctrl+F selects the search box.
  await view.page.locator("#logView").click();
  await view.page.keyboard.press("Control+f");
  assert.equal(await view.page.evaluate(() => document.activeElement.id), "searchText");
  const state = { search: "", regex: false, matchCase: false, wholeWord: false };
  let foundOnce = false;

  for (const step of steps) {
    Object.assign(state, step.set);
    const before = await view.lines();
    const form = await view.expectLines(() => step.act(view));
    const from = step.from(before);
    assert.deepEqual(
      form,
      {
        file,
        id,
        lineCount: String(H),
        from: String(from),
        action: step.action,
        search: state.search,
        regex: String(state.regex),
        matchCase: String(state.matchCase),
        wholeWord: String(state.wholeWord),
      },
      step.name,
    );
    const options = { search: state.search, regex: state.regex, matchCase: state.matchCase };
    const answer = step.action === "searchforward" ? model.searchForward(from, H, options) : model.searchBackward(from, H, options);
    assert.equal(
      answer.length === 0,
      !!step.notFound,
      `${step.name}: found in the file from ${from} (page began with ${JSON.stringify(before[0])})`,
    );

    if (step.notFound) {
      // The page stays, and only the forward direction is given up.
      await view.until(() => document.getElementById("searchStatus").textContent === "Not found");
      assert.deepEqual(await view.lines(), before, `${step.name}: the page is kept`);
      assert.equal(await view.page.isDisabled("#searchNext"), true, "next is disabled");
      assert.equal(await view.page.isDisabled("#searchPrev"), !foundOnce, "previous stays as it was");
      continue;
    }
    foundOnce = true;
    await view.expectDrawn(answer, step.name);
    assert.equal(await view.page.textContent("#searchStatus"), "", step.name);
    // Hits are marked in every row that holds one (regular expressions are
    // marked a moment later, off the page's thread).
    const rows = answer.map((l) => expectedHits(l.v, state));
    assert.ok(rows[0].length > 0, `${step.name}: the first line is a hit`);
    await view.until((want) => {
      const got = [...document.querySelectorAll("#logView tr.tw-row[data-s]")].map((tr) =>
        [...tr.querySelectorAll("mark.tw-hit")].map((m) => m.textContent.replace(/\u00a0/g, " ")),
      );
      return JSON.stringify(got) === JSON.stringify(want);
    }, rows);
    if (step.name.startsWith("Enter")) await view.screenshot("log-levels-search");
    if (step.name === "regex on finds it") await view.screenshot("log-regex-search");
  }

  // Escape empties the box, drops the hits and repaints the page.
  const before = await view.lines();
  const form = await view.expectLines(() => view.page.press("#searchText", "Escape"));
  assert.equal(form.action, "forward");
  assert.equal(form.search, "");
  assert.equal(form.from, String(before[0].s));
  await view.expectDrawn(model.forward(before[0].s, H));
  assert.equal(await view.page.inputValue("#searchText"), "");
  assert.equal(await view.page.locator("#logView mark.tw-hit").count(), 0);
  for (const button of ["#searchNext", "#searchPrev", "#searchReset"]) {
    assert.equal(await view.page.isDisabled(button), true, button);
  }
  await view.close();
});
