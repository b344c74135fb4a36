import assert from "node:assert/strict";
import { test } from "node:test";
import { fragmentEntry, fragmentValue, parseFragment } from "./fragment_codec.js";

test("the fragment of open tabs reads back as the same tabs", () => {
  const entries = [fragmentEntry("A1|", 0, false), fragmentEntry("B2|YXBwLmxvZw", 12345, true)];
  const value = fragmentValue(entries, 1);
  assert.equal(value, "A1||0,B2|YXBwLmxvZw|12345|f&s=1");
  assert.deepEqual(parseFragment("#" + value), [
    { id: "A1", file: "", position: 0, focus: false, follow: false },
    { id: "B2", file: "app.log", position: 12345, focus: true, follow: true }
  ]);
  assert.equal(fragmentValue([], -1), "");
});

test("parseFragment keeps what it can of a damaged fragment", () => {
  const cases = [
    { hash: "", want: [] },
    { hash: "#", want: [] },
    // no id, a position that is no number, a file that does not decode
    { hash: "#|YQ|5,X||abc,Y|%%%|7", want: [{ id: "X", file: "", position: 0, focus: false, follow: false },
      { id: "Y", file: "", position: 7, focus: false, follow: false }] },
    // a percent-encoded fragment is decoded once
    { hash: "#A%7CYQ%7C9%26s%3D0", want: [{ id: "A", file: "a", position: 9, focus: true, follow: false }] },
    // a shown index that is no number selects nothing
    { hash: "#A||1&s=x", want: [{ id: "A", file: "", position: 1, focus: false, follow: false }] },
    // a position of more than 16 digits is 0
    { hash: "#A||12345678901234567", want: [{ id: "A", file: "", position: 0, focus: false, follow: false }] },
    // only "f" marks a follow
    { hash: "#A||1|g", want: [{ id: "A", file: "", position: 1, focus: false, follow: false }] }
  ];
  for (const c of cases) assert.deepEqual(parseFragment(c.hash), c.want, c.hash);
});

test("parseFragment reads at most 100 entries", () => {
  const many = Array.from({ length: 150 }, (_, i) => `id${i}||${i}`).join(",");
  const got = parseFragment("#" + many);
  assert.equal(got.length, 100);
  assert.equal(got[99].id, "id99");
});
