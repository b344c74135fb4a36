import assert from "node:assert/strict";
import { test } from "node:test";
import { matchRanges } from "./match_ranges.js";

test("matchRanges lists every non-empty match as start and end", () => {
  const cases = [
    { re: /ab/g, text: "xabyab", want: [1, 3, 4, 6] },
    { re: /AB/gi, text: "ab Ab", want: [0, 2, 3, 5] },
    { re: /x*/g, text: "axxb", want: [1, 3] },
    { re: /^/g, text: "abc", want: [] },
    { re: /z/g, text: "", want: [] },
    { re: /\u00e9+/g, text: "caf\u00e9\u00e9!", want: [3, 5] },
    { re: /\ud83d\ude00/g, text: "a\ud83d\ude00b", want: [1, 3] }
  ];
  for (const c of cases) {
    assert.deepEqual(matchRanges(c.re, c.text), c.want, `${c.re} in ${JSON.stringify(c.text)}`);
  }
});

test("matchRanges starts from the beginning whatever an earlier use left", () => {
  const re = /a/g;
  matchRanges(re, "aaa");
  re.lastIndex = 2;
  assert.deepEqual(matchRanges(re, "ab"), [0, 1]);
});
