import assert from "node:assert/strict";
import { test } from "node:test";
import { base64UrlDecode, base64UrlEncode } from "./base64url.js";

test("base64url of a name's UTF-8 bytes, without padding", () => {
  const cases = [
    ["", ""],
    ["a", "YQ"],
    ["ab", "YWI"],
    ["abc", "YWJj"],
    ["app.log", "YXBwLmxvZw"],
    ["\u00fc>?", "w7w-Pw"],
    ["~~~", "fn5-"],
    ["\u00ff\u00ff", "w7_Dvw"],
    ["\ud83d\ude00.log", "8J-YgC5sb2c"]
  ];
  for (const [name, encoded] of cases) {
    assert.equal(base64UrlEncode(name), encoded, JSON.stringify(name));
    assert.equal(base64UrlDecode(encoded), name, encoded);
  }
});

test("base64UrlDecode gives the empty name for what does not decode", () => {
  // characters outside the alphabet, standard base64's + and /, a length
  // no encoding has, padding, and bytes that are no UTF-8
  for (const bad of ["a b", "w7+/", "Y", "YWJjZ", "YQ==", "_w", "%41"]) {
    assert.equal(base64UrlDecode(bad), "", bad);
  }
});
