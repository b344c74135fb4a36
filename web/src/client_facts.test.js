import assert from "node:assert/strict";
import { test } from "node:test";
import { clientFacts, protocolNamed } from "./client_facts.js";

const sent = {
  maxRecentFiles: 7,
  protocols: [
    { name: "local", label: "LOCAL", defaultPort: 0, fields: ["server"], follow: true },
    { name: "ssh", label: "SSH", defaultPort: 22, fields: ["server", "path", "port", "user", "pwd"], follow: true }
  ],
  pwdPlaceholder: "\u2000\u2001"
};

test("the facts the service sends are taken as they are", () => {
  const facts = clientFacts(sent);
  assert.deepEqual(facts, sent);
  assert.equal(protocolNamed(facts, "SSH").defaultPort, 22);
  assert.equal(protocolNamed(facts, "local").follow, true);
});

test("missing or malformed facts offer nothing", () => {
  const none = { protocols: [], maxRecentFiles: 0, pwdPlaceholder: "" };
  for (const raw of [undefined, null, "x", 5, {}, { protocols: "local", maxRecentFiles: "7", pwdPlaceholder: 1 }]) {
    assert.deepEqual(clientFacts(raw), none, JSON.stringify(raw));
  }
  const odd = clientFacts({ protocols: [null, { name: "" }, { name: 3 }, { name: "FTP", defaultPort: -1, fields: "x", follow: "yes" }] });
  assert.deepEqual(odd.protocols, [
    { name: "ftp", label: "FTP", defaultPort: 0, fields: ["server", "path", "port", "user", "pwd"], follow: false }
  ]);
});

test("a protocol the service does not describe asks for every box and cannot be followed", () => {
  assert.deepEqual(protocolNamed(clientFacts(sent), "sftp"),
    { name: "sftp", label: "SFTP", defaultPort: 0, fields: ["server", "path", "port", "user", "pwd"], follow: false });
});
