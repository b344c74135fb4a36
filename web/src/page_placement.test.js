import assert from "node:assert/strict";
import { test } from "node:test";
import { placePage } from "./page_placement.js";

// Lines of the given texts, one after another from byte `from` (each with a
// line break).
function linesFrom(from, texts) {
  return texts.map((v) => {
    const line = { v, l: "I", s: from, e: from + v.length };
    from = line.e + 1;
    return line;
  });
}
const shown = (placed) => placed.map((p) => [p.text, p.rows, p.hidden]);

test("a forward page fills from the top, a backward one from the bottom", () => {
  const lines = linesFrom(0, ["a", "b", "c", "d"]);
  assert.deepEqual(shown(placePage([], lines, "forward", 0, 3, 10)), [["a", 1, 0], ["b", 1, 0], ["c", 1, 0]]);
  assert.deepEqual(shown(placePage([], lines, "backward", 8, 3, 10)), [["b", 1, 0], ["c", 1, 0], ["d", 1, 0]]);
  assert.deepEqual(shown(placePage([], lines, "end", null, 3, 10)), [["b", 1, 0], ["c", 1, 0], ["d", 1, 0]]);
});

test("a long line wraps, and the last row that holds it is cut", () => {
  const lines = linesFrom(0, ["x".repeat(25), "y".repeat(25)]);
  assert.deepEqual(shown(placePage([], lines, "forward", 0, 4, 10)), [["x".repeat(25), 3, 0], ["y".repeat(10), 1, 15]]);
  assert.deepEqual(shown(placePage([], lines, "backward", 51, 4, 10)), [["x".repeat(10), 1, 15], ["y".repeat(25), 3, 0]]);
});

test("rows a short page leaves free are filled with the lines on screen beside it", () => {
  const old = linesFrom(0, ["a", "b", "c"]); // bytes 0..5
  const next = linesFrom(6, ["d"]);
  // forward from "d": the lines before it that were on screen come back above
  assert.deepEqual(shown(placePage(old, next, "forward", 6, 3, 10)), [["b", 1, 0], ["c", 1, 0], ["d", 1, 0]]);
  // a seek or a search keeps nothing from before
  assert.deepEqual(shown(placePage(old, next, "seek", 6, 3, 10)), [["d", 1, 0]]);
  assert.deepEqual(shown(placePage(old, next, "searchforward", 6, 3, 10)), [["d", 1, 0]]);
  // backward to byte 1: the lines on screen from the one ending there on
  // come back below the page
  const onScreen = linesFrom(0, ["z", "a", "b"]);
  const before = linesFrom(0, ["z"]);
  assert.deepEqual(shown(placePage(onScreen, before, "backward", 1, 3, 10)), [["z", 1, 0], ["a", 1, 0], ["b", 1, 0]]);
  assert.deepEqual(shown(placePage(onScreen.slice(1), before, "backward", 1, 3, 10)), [["z", 1, 0]]);
});

test("a line already on the new page is not drawn twice", () => {
  const old = linesFrom(0, ["a", "b"]);
  const page = linesFrom(2, ["b", "c"]);
  assert.deepEqual(shown(placePage(old, page, "forward", 2, 3, 10)), [["a", 1, 0], ["b", 1, 0], ["c", 1, 0]]);
});
