// Lines longer than the screen: a cut row says how much of its line is not
// shown, and its mark opens the whole line in a panel below the row, with a
// copy button. A line longer than the server sends (it sends a line's first
// 1 MiB, with exact offsets) is marked as cut past that, in the panel too.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");
const logs = require("./logs");

let tw;
let id;
let model;

const kServerLineBytes = 1 << 20; // what the server sends of one line
const longLine = "long " + Array.from({ length: 2000 }, (_, i) => `part${i}-`).join("");
const hugeLine = "huge " + "0123456789abcdef".repeat((kServerLineBytes + (1 << 19)) / 16);

before(async () => {
  tw = await Tarnwick.start();
  const text = ["first short line", longLine, "a short line between", hugeLine, "last line"].join("\n") + "\n";
  const file = logs.write(path.join(tw.logsDir(), "long-lines.log"), text);
  [id] = await tw.setSources([file]);
  model = logs.LogModel.ofFile(file);
});

after(async () => {
  if (tw) await tw.stop();
});

const count = (n) => n.toLocaleString("en-US");

// The cut rows as drawn: their start, shown text length and mark.
function cutRows(view) {
  return view.page.$$eval("#logView tr.tw-row[data-s]", (rows) =>
    rows.map((tr) => ({
      s: Number(tr.getAttribute("data-s")),
      shown: tr.querySelector(".tw-clip").textContent.length,
      mark: tr.querySelector(".tw-cut-mark") ? tr.querySelector(".tw-cut-mark").textContent : null,
    })),
  );
}

test("a cut line says by how much, and its mark opens the whole line with a copy button", async () => {
  const view = await tw.openLog(id);
  await view.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: tw.origin });
  const [first, long] = model.forward(0, 2);
  const rows = await cutRows(view);
  assert.deepEqual(rows.map((r) => r.s), [first.s, long.s], "a short line, then the long one cut to the rest of the screen");
  assert.equal(rows[0].mark, null, "a line that fits has no mark");
  assert.ok(rows[1].shown < longLine.length);
  assert.equal(rows[1].mark, "+" + count(longLine.length - rows[1].shown), "the mark counts the characters not shown");

  // The mark opens the line below its row, whole and wrapped.
  await view.page.click(`#logView tr[data-s="${long.s}"] .tw-cut-mark`);
  const panel = await view.page.waitForSelector(`#logView tr[data-s="${long.s}"] + tr.tw-line-panel`);
  assert.equal(await panel.$eval(".tw-line-full", (div) => div.textContent), longLine);
  assert.equal(
    await panel.$eval(".tw-line-panel-size", (span) => span.textContent),
    `${count(long.e - long.s + 1)} bytes, offsets ${count(long.s)} to ${count(long.e)}`,
  );
  assert.equal(await panel.$(".tw-line-more"), null, "the whole line came: nothing is marked past it");
  const box = await panel.$eval(".tw-line-full", (div) => ({ scroll: div.scrollHeight, client: div.clientHeight }));
  assert.ok(box.scroll > box.client, "a line longer than the panel scrolls inside it");
  await view.screenshot("long-line-panel");

  await view.page.click(".tw-line-copy");
  await view.until(() => document.querySelector(".tw-line-copy").textContent.trim() === "Copied");
  assert.equal(await view.page.evaluate(() => navigator.clipboard.readText()), longLine);

  // The panel stays with its line through a repaint, and Escape closes it.
  await view.expectLines(() => view.page.setViewportSize({ width: 1200, height: 780 }));
  await view.page.waitForSelector(`#logView tr[data-s="${long.s}"] + tr.tw-line-panel`);
  await view.page.locator("#logView").click({ position: { x: 5, y: 5 } });
  await view.page.keyboard.press("Escape");
  await view.page.waitForSelector("#logView tr.tw-line-panel", { state: "detached" });
  // The mark closes what it opened.
  await view.page.click(`#logView tr[data-s="${long.s}"] .tw-cut-mark`);
  await view.page.waitForSelector("#logView tr.tw-line-panel");
  await view.page.click(`#logView tr[data-s="${long.s}"] .tw-cut-mark`);
  await view.page.waitForSelector("#logView tr.tw-line-panel", { state: "detached" });

  // A search whose hit lies past the cut opens the line whole, the hit
  // marked there: the match is on screen.
  await view.page.fill("#searchText", "part1999-");
  const form = await view.expectLines(() => view.page.press("#searchText", "Enter"));
  assert.deepEqual([form.action, form.search], ["searchforward", "part1999-"]);
  const found = await view.page.waitForSelector(`#logView tr.tw-found[data-s="${long.s}"] + tr.tw-line-panel`);
  assert.deepEqual(await found.$$eval("mark.tw-hit", (marks) => marks.map((m) => m.textContent)), ["part1999-"]);
  assert.equal(await view.page.locator("#logView tr.tw-row mark.tw-hit").count(), 0, "the hit is not in the rows");
  const hitShown = () => {
    const box = document.querySelector(".tw-line-full").getBoundingClientRect();
    const hit = document.querySelector(".tw-line-full mark.tw-hit");
    const r = hit && hit.getBoundingClientRect();
    return !!r && r.top >= box.top && r.bottom <= box.bottom;
  };
  assert.ok(await view.page.evaluate(hitShown), "the panel is scrolled to the hit");
  await view.screenshot("long-line-found");
  // The same as an expression: its hits come from the page's worker.
  await view.expectLines(() => view.page.click("#searchRegex"));
  // Once the answer is drawn (the busy mark is gone), the marks come later.
  await view.until(
    () => !document.getElementById("footerBusy").classList.contains("active") &&
      document.querySelector("#logView tr.tw-line-panel mark.tw-hit") !== null,
  );
  assert.ok(await view.page.evaluate(hitShown), "the panel is scrolled to the expression's hit");
  await view.close();
});

test("a line longer than the server sends is marked as cut past what came", async () => {
  const huge = model.forward(0, 4)[3];
  assert.equal(huge.e - huge.s + 1, hugeLine.length);
  // A search puts the line found at the top.
  const view = await tw.openLog(id);
  await view.page.fill("#searchText", "huge 0123");
  await view.expectLines(() => view.page.press("#searchText", "Enter"));
  await view.until((s) => document.querySelector(`#logView tr.tw-found[data-s="${s}"]`) !== null, huge.s);
  const [row] = await cutRows(view);
  assert.equal(row.s, huge.s);
  assert.equal(row.mark, "+" + count(kServerLineBytes - row.shown), "the mark counts what came and is not shown");
  await view.page.click(`#logView tr[data-s="${huge.s}"] .tw-cut-mark`);
  const panel = await view.page.waitForSelector("#logView tr.tw-line-panel");
  const full = await panel.$eval(".tw-line-full", (div) => div.firstChild.textContent);
  assert.equal(full, hugeLine.slice(0, kServerLineBytes), "the panel holds what the server sent");
  assert.equal(
    await panel.$eval(".tw-line-more", (span) => span.textContent),
    ` \u2026 ${count(hugeLine.length - kServerLineBytes)} more bytes not shown: export the log to read them`,
  );
  await view.close();
});
