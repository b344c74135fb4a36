// Remote sources whose servers misbehave, as the dashboard shows them: an
// FTP server written for this test, whose folder listing never ends, on
// 127.0.0.1. The listing fails at its bound and the Messages tab says
// why.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { Tarnwick } = require("./harness");

let tw;
let ftp;
let ftpPort;

// Starts src/testing/hostile_ftp_server.py and resolves with its port.
function startHostileFtp() {
  const script = path.resolve(__dirname, "..", "..", "src/testing/hostile_ftp_server.py");
  const child = childProcess.spawn("/usr/bin/python3", [script, "endless"], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /port (\d+)/.exec(out);
      if (match) resolve({ child, port: Number(match[1]) });
    });
    child.on("exit", (code) => reject(new Error("hostile_ftp_server.py ended: " + code)));
  });
}

before(async () => {
  ({ child: ftp, port: ftpPort } = await startHostileFtp());
  tw = await Tarnwick.start();
});

after(async () => {
  if (tw) await tw.stop();
  if (ftp) ftp.kill("SIGKILL");
});

test("a remote folder whose listing never ends fails, and the Messages tab says why", async () => {
  const source = { id: "", proto: "ftp", path: "/logs/", server: "127.0.0.1", port: ftpPort, user: "reader", pwd: "pw" };
  const saved = await tw.service.postJson("/tarnwick/rest/settings", { logs: { descriptors: [source] }, login: { username: "", pwd: "" } });
  assert.equal(saved.status, 200, saved.body);
  const id = JSON.parse(saved.body).logs.descriptors[0].id;

  const view = await tw.open();
  const page = view.page;
  const card = `#sourceCards .tw-source[data-id="${id}"]`;
  await page.waitForSelector(card + " .tw-refresh");
  const logTabActive = () => {
    const tab = document.querySelector("#logTabs .nav-link.active .tw-tab-label");
    return !!tab && tab.textContent === "Messages";
  };
  if (!(await page.evaluate(logTabActive))) await page.click(card + " .tw-refresh");
  await view.until(logTabActive);
  const message = "Error listing files for 'ftp:127.0.0.1/logs/': The listing is longer than 16777216 bytes";
  // The log view keeps blanks as no-break spaces.
  await view.until((text) => document.getElementById("logView").textContent.replace(/\u00a0/g, " ").includes(text), message);
  await view.screenshot("listing-too-long");
  await view.close();
});
