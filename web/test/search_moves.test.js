// Moving from match to match: Enter and Shift+Enter go to the next and the
// previous match once a search has found one; the line a search found is
// on screen and marked whichever way it searched, also when the lines
// after it wrap over many rows; an expression that does not compile says
// so at the search box and keeps the text.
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

// Every 50th line (from the 10th) holds the needle; every other line is
// long enough to wrap over several rows, so a page read from a hit takes
// far more rows than the screen has.
function wrappingText(count) {
  const parts = [];
  for (let i = 0; i < count; ++i) {
    if (i % 50 === 10) parts.push(`entry ${i} needle here\n`);
    else if (i % 2 === 1) parts.push(`entry ${i} ${"wrapping text ".repeat(40)}\n`);
    else parts.push(`entry ${i} short\n`);
  }
  return parts.join("");
}

before(async () => {
  tw = await Tarnwick.start();
  file = logs.write(path.join(tw.logsDir(), "wrapping.log"), wrappingText(300));
  [id] = await tw.setSources([file]);
  model = logs.LogModel.ofFile(file);
});

after(async () => {
  if (tw) await tw.stop();
});

const plain = { search: "needle", regex: false, matchCase: false };
const numberOf = (line) => Number(/^entry (\d+)/.exec(line.text || line.v)[1]);

// The page drawn after a search: the line found first, marked, its hit
// highlighted, then the lines after it as far as the rows go.
async function expectFoundOnTop(view, answer, what) {
  assert.ok(answer.length > 0, `${what}: the file has a match`);
  await view.until((s) => {
    const row = document.querySelector("#logView tr.tw-row[data-s]");
    return row && Number(row.getAttribute("data-s")) === s && row.classList.contains("tw-found");
  }, answer[0].s);
  const drawn = await view.lines();
  assert.deepEqual(
    drawn.map((l) => [l.s, l.e]),
    answer.slice(0, drawn.length).map((l) => [l.s, l.e]),
    `${what}: the page runs on from the line found`,
  );
  const rows = await view.rows();
  assert.deepEqual(rows[0].hits, ["needle"], `${what}: the hit is highlighted`);
  assert.equal((await view.page.$$("#logView tr.tw-found")).length > 0, true);
  return drawn;
}

test("Enter and Shift+Enter move from match to match, and a backward hit is on screen however the lines wrap", async () => {
  // Start inside the file, after the match of line 110.
  const start = model.forward(0, 300)[125].s;
  const view = await tw.openLog(id, "", start);
  const H = Number(view.linesRequests()[0].lineCount);
  const page = await view.lines();
  assert.ok(page.length < H, "the long lines wrap: fewer lines than rows");

  // A new text: Shift+Enter searches back from the end of the page.
  await view.page.fill("#searchText", "needle");
  let form = await view.expectLines(() => view.page.press("#searchText", "Shift+Enter"));
  assert.equal(form.action, "searchbackward");
  assert.equal(form.from, String(page[page.length - 1].e - 1));
  let drawn = await expectFoundOnTop(view, model.searchBackward(Number(form.from), H, plain), "first backward search");
  assert.equal(numberOf(drawn[0]), 110);
  await view.screenshot("search-backward-wrapping");

  // Found: Shift+Enter is "previous" now, from before the line found.
  form = await view.expectLines(() => view.page.press("#searchText", "Shift+Enter"));
  assert.equal(form.action, "searchbackward");
  assert.equal(form.from, String(drawn[0].s - 1), "previous starts before the line found");
  drawn = await expectFoundOnTop(view, model.searchBackward(Number(form.from), H, plain), "Shift+Enter again");
  assert.equal(numberOf(drawn[0]), 60, "the match before, not the same one again");

  // The previous button goes on back.
  form = await view.expectLines(() => view.page.click("#searchPrev"));
  assert.equal(form.from, String(drawn[0].s - 1));
  drawn = await expectFoundOnTop(view, model.searchBackward(Number(form.from), H, plain), "previous button");
  assert.equal(numberOf(drawn[0]), 10);

  // Enter is "next": from the second line drawn, so it moves on.
  form = await view.expectLines(() => view.page.press("#searchText", "Enter"));
  assert.equal(form.action, "searchforward");
  assert.equal(form.from, String(drawn[1].s), "next starts at the second line");
  drawn = await expectFoundOnTop(view, model.searchForward(Number(form.from), H, plain), "Enter");
  assert.equal(numberOf(drawn[0]), 60);
  form = await view.expectLines(() => view.page.press("#searchText", "Enter"));
  drawn = await expectFoundOnTop(view, model.searchForward(Number(form.from), H, plain), "Enter again");
  assert.equal(numberOf(drawn[0]), 110);

  // A changed text searches anew from the first line drawn.
  await view.page.fill("#searchText", "entry 161 ");
  form = await view.expectLines(() => view.page.press("#searchText", "Enter"));
  assert.deepEqual([form.action, form.from, form.search], ["searchforward", String(drawn[0].s), "entry 161 "]);
  await view.until(() => {
    const row = document.querySelector("#logView tr.tw-row[data-s]");
    return row && row.classList.contains("tw-found") && row.querySelector(".tw-clip").textContent.startsWith("entry\u00a0161\u00a0");
  });
  await view.close();
});

test("an expression that does not compile is shown as invalid, with the reason, and the text stays", async () => {
  const view = await tw.openLog(id);
  const before = await view.lines();
  await view.page.click("#searchRegex");
  await view.page.fill("#searchText", "needle[");
  const sent = await view.expectRequest("getLines", () => view.page.press("#searchText", "Enter"));
  assert.equal(sent.form.regex, "true");
  const response = await sent.request.response();
  assert.equal(response.status(), 400);
  assert.equal((await response.json()).reason, "invalidRegex");

  await view.until(() => document.getElementById("searchStatus").textContent === "Invalid regular expression: missing ]: [");
  assert.equal(await view.page.inputValue("#searchText"), "needle[", "the text is kept");
  assert.equal(await view.page.getAttribute("#searchText", "aria-invalid"), "true");
  assert.ok(await view.page.$eval("#searchText", (input) => input.classList.contains("is-invalid")));
  assert.deepEqual(await view.lines(), before, "the page is kept");
  for (const button of ["#searchNext", "#searchPrev"]) assert.equal(await view.page.isDisabled(button), true, button);
  await view.screenshot("search-invalid-regex");

  // Mended, the expression searches and the mark goes.
  await view.page.fill("#searchText", "needle\\s+here");
  assert.equal(await view.page.textContent("#searchStatus"), "", "typing takes the reason away");
  const form = await view.expectLines(() => view.page.press("#searchText", "Enter"));
  assert.equal(form.search, "needle\\s+here");
  await view.until(() => document.querySelector("#logView tr.tw-found") !== null);
  assert.equal(await view.page.getAttribute("#searchText", "aria-invalid"), "false");
  // The same text as plain text is no expression: "Not found", no reason.
  await view.page.click("#searchRegex");
  await view.page.fill("#searchText", "needle[");
  await view.expectLines(() => view.page.press("#searchText", "Enter"));
  await view.until(() => document.getElementById("searchStatus").textContent === "Not found");
  await view.close();
});
