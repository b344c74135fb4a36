import assert from "node:assert/strict";
import { test } from "node:test";
import { fitText, rowsOf } from "./text_fit.js";

test("rowsOf counts the screen rows a line wraps over", () => {
  const cases = [[0, 80, 1], [1, 80, 1], [80, 80, 1], [81, 80, 2], [160, 80, 2], [161, 80, 3], [5, 1, 5]];
  for (const [length, width, rows] of cases) assert.equal(rowsOf(length, width), rows, `${length} chars, ${width} wide`);
});

test("fitText keeps what fits and never half a character", () => {
  const smile = "\ud83d\ude00";
  const cases = [
    { value: "abcdef", rows: 1, width: 10, want: "abcdef" },
    { value: "abcdef", rows: 1, width: 4, want: "abcd" },
    { value: "abcdef", rows: 2, width: 2, want: "abcd" },
    { value: "abc" + smile, rows: 1, width: 4, want: "abc" },
    { value: "ab" + smile, rows: 1, width: 4, want: "ab" + smile },
    { value: "", rows: 1, width: 4, want: "" }
  ];
  for (const c of cases) {
    assert.equal(fitText(c.value, c.rows, c.width), c.want, JSON.stringify(c));
  }
});
