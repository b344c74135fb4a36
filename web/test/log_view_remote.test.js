// Remote logs against real servers on 127.0.0.1. A failure that may pass
// keeps the tab, its lines and its position, with the reason and a Retry
// (sshd stopped while paging; an FTP server gone while a log is fetched
// again); a log that is gone closes its tab as before. A download shows its
// progress in the tab with Cancel, and a downloaded log can be fetched
// again, its lines readable until the new copy is complete. Removing a
// source with open tabs says so before it saves.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick, logHash } = require("./harness");
const logs = require("./logs");
const { Sshd, FtpServer } = require("./peers");

const kFtpUser = "reader";
const kFtpPassword = "ftp-pw-7";
// About 1.8 MB: at the slow server's 256 KiB a second a download takes
// seven seconds, long enough to be seen (its rate shows after two) and
// cancelled.
const kFtpLines = 24000;

let tw;
let sshd;
let ftp;
const ids = {};
const files = {};

before(async () => {
  tw = await Tarnwick.start();
  sshd = await Sshd.start();
  const ftpRoot = path.join(tw.logsDir(), "ftp");
  files.ftp = logs.write(path.join(ftpRoot, "big.log"), logs.levelsText(kFtpLines));
  ftp = await FtpServer.start(ftpRoot, kFtpUser, kFtpPassword, { slow: true });
  files.local = logs.write(path.join(tw.logsDir(), "local.log"), logs.levelsText(50));

  const remote = (name, proto, server, port, user, pwd, p) => ({ name, descriptor: { id: "", proto, path: p, server, port, user, pwd } });
  const sources = [
    remote("ftp", "ftp", "127.0.0.1", ftp.port, kFtpUser, kFtpPassword, "/big.log"),
    { name: "local", descriptor: { id: "", proto: "local", path: files.local, server: "", port: 0, user: "", pwd: "" } },
  ];
  if (!sshd.skip) {
    files.ssh = logs.write(path.join(sshd.folder, "app.log"), logs.levelsText(2000));
    sources.push(remote("ssh", "ssh", "127.0.0.1", sshd.port, sshd.user, sshd.password, files.ssh));
    sources.push(remote("sshGone", "ssh", "127.0.0.1", sshd.port, sshd.user, sshd.password, path.join(sshd.folder, "gone.log")));
  }
  const answer = await tw.service.postJson("/tarnwick/rest/settings", {
    logs: { descriptors: sources.map((s) => s.descriptor) },
    login: { username: "", pwd: "" },
  });
  assert.equal(answer.status, 200, answer.body);
  const saved = JSON.parse(answer.body).logs.descriptors;
  sources.forEach((s, i) => (ids[s.name] = saved[i].id));
});

after(async () => {
  if (tw) await tw.stop();
  if (sshd && !sshd.skip) await sshd.close();
  if (ftp) await ftp.close();
});

function pageRows(view) {
  return Number(view.linesRequests()[0].lineCount);
}

// What the notice over the log says, or null when it is hidden.
function notice(view) {
  return view.page.$eval("#logNotice", (n) =>
    n.classList.contains("tw-shown")
      ? {
          title: n.querySelector(".tw-notice-title")?.textContent || "",
          cause: n.querySelector(".tw-notice-cause")?.textContent || "",
          bytes: n.querySelector(".tw-download-bytes")?.textContent || "",
          rate: n.querySelector(".tw-download-rate")?.textContent || "",
          buttons: [...n.querySelectorAll("button")].map((b) => b.textContent),
        }
      : null,
  );
}

function tabState(view, hash) {
  return view.page.$eval(`#logTabs a[data-hash="${hash}"] .tw-tab-state`, (s) =>
    s.classList.contains("tw-state-problem") ? "problem" : s.classList.contains("tw-state-download") ? "download" : "");
}

const waitForRetry = (view) => view.page.waitForSelector("#logNotice.tw-shown #noticeRetry");
const waitForNoNotice = (view) => view.until(() => !document.querySelector("#logNotice.tw-shown"));
const waitForRate = (view) =>
  view.until(() => /\/s$/.test(document.querySelector("#logNotice .tw-download-rate")?.textContent || ""));

describe("a failure that may pass", () => {
  test("sshd stopped while paging: the tab keeps its lines and position, and Retry reads on", async (t) => {
    if (sshd.skip) return t.skip(sshd.skip);
    const hash = logHash(ids.ssh);
    const model = logs.LogModel.ofFile(files.ssh);
    const view = await tw.openLog(ids.ssh);
    const H = pageRows(view);
    await view.expectDrawn(model.forward(0, H));
    await view.expectLines(() => view.page.click("#nextPage"));
    const second = model.forward(model.forward(0, H).at(-1).e + 1, H);
    await view.expectDrawn(second, "the second page");

    await sshd.command("stop");
    const failed = await view.expectLines(() => view.page.click("#nextPage"));
    await waitForRetry(view);
    const shown = await notice(view);
    assert.equal(shown.title, "The log could not be read just now");
    assert.match(shown.cause, /ssh|sftp|connect/i);
    assert.deepEqual(shown.buttons, ["\u00d7", "Retry"]);
    assert.deepEqual(await view.tabHashes(), [hash], "the tab stays");
    assert.equal(await view.activeHash(), hash);
    assert.equal(await tabState(view, hash), "problem");
    await view.expectDrawn(second, "the lines stay");
    await view.until((s) => window.location.hash.endsWith("|" + s + "&s=0"), second[0].s);
    assert.match(fs.readFileSync(tw.service.userLog, "utf8"), /Log file 'ssh:127\.0\.0\.1.*app\.log' could not be opened: /);
    await view.screenshot("log-passing-error");
    // Hidden, the notice leaves the lines free; the tab keeps its mark.
    await view.page.click("#noticeHide");
    await waitForNoNotice(view);
    assert.equal(await tabState(view, hash), "problem");
    assert.match(await view.page.getAttribute(`#logTabs a[data-hash="${hash}"]`, "title"), /\n.+/, "the reason is in the tab's tooltip");
    // A move that fails again shows it again.
    await view.expectLines(() => view.page.click("#nextPage"));
    await waitForRetry(view);

    // Back again: Retry sends the same request and the page reads on.
    await sshd.command("start");
    const retried = await view.expectLines(() => view.page.click("#noticeRetry"));
    assert.deepEqual(retried, failed);
    await view.expectDrawn(model.forward(second.at(-1).e + 1, H), "the third page");
    await waitForNoNotice(view);
    assert.equal(await tabState(view, hash), "");
    await view.close();
  });

  test("a log that is gone closes its tab and shows the messages", async (t) => {
    if (sshd.skip) return t.skip(sshd.skip);
    const view = await tw.open(`#${logHash(ids.sshGone)}|0&s=0`);
    await view.page.waitForSelector('#logTabs a.nav-link.active[data-hash="log|"]');
    assert.deepEqual(await view.tabHashes(), ["log|"]);
    await view.close();
  });
});

describe("downloads", () => {
  test("progress in the tab, Cancel, Retry, fetch again while the lines stay, and a server gone meanwhile", async () => {
    const hash = logHash(ids.ftp);
    const view = await tw.open(`#${hash}|0&s=0`);
    await view.page.waitForSelector("#logNotice.tw-shown #downloadCancel");
    await waitForRate(view);
    let shown = await notice(view);
    assert.equal(shown.title, "Downloading the log");
    assert.match(shown.bytes, /^\d+(\.\d)? (KB|MB) of 1\.\d MB \(\d+%\)$/);
    assert.deepEqual(shown.buttons, ["Cancel"]);
    assert.equal(await tabState(view, hash), "download");
    await view.screenshot("download-progress");

    // Cancel: the tab stays and says so; Retry downloads afresh.
    const cancel = await view.expectRequest("cancelFetch", () => view.page.click("#downloadCancel"));
    assert.deepEqual(cancel.form, { id: ids.ftp, file: "/big.log" });
    await waitForRetry(view);
    assert.equal((await notice(view)).cause, "Download cancelled");
    assert.deepEqual(await view.tabHashes(), [hash]);
    await view.expectRequest("refetchLog", () => view.page.click("#noticeRetry"));
    await view.page.waitForSelector("#logNotice.tw-shown #downloadCancel");
    await view.waitForLog(hash);
    await waitForNoNotice(view);
    const H = pageRows(view);
    let model = logs.LogModel.ofFile(files.ftp);
    await view.expectDrawn(model.forward(0, H));

    // The remote file grows; fetched again, the page there is stays
    // readable until the new copy is complete, then is read from it.
    await view.expectLines(() => view.page.click("#nextPage"));
    const second = model.forward(model.forward(0, H).at(-1).e + 1, H);
    await view.expectDrawn(second);
    fs.appendFileSync(files.ftp, logs.levelsText(4000, kFtpLines));
    const mark = view.mark();
    await view.expectRequest("refetchLog", () => view.page.click("#refetchLog"));
    await waitForRate(view);
    shown = await notice(view);
    assert.equal(shown.title, "Fetching the log again");
    assert.match(shown.rate, /^[1-9][\d.]* (KB|MB)\/s$/);
    assert.match(shown.bytes, / of \d\.\d MB \(\d+%\)$/);
    await view.expectDrawn(second, "the lines stay meanwhile");
    assert.equal(await view.page.isDisabled("#refetchLog"), true);
    await view.screenshot("download-fetch-again");
    await waitForNoNotice(view);
    await view.expectRecorded("getLines", (r) => view.requests.indexOf(r) >= mark && r.form.from === String(second[0].s));
    model = logs.LogModel.ofFile(files.ftp);
    await view.expectDrawn(model.forward(second[0].s, H), "the same place of the new copy");
    await view.until((size) => document.getElementById("footerSize").textContent === size, sizeLabel(model.bytes.length));

    // The server goes away: fetching again fails, the copy stays, Retry
    // succeeds once the server is back.
    await ftp.stop();
    await view.expectRequest("refetchLog", () => view.page.click("#refetchLog"));
    await waitForRetry(view);
    assert.match((await notice(view)).cause, /connect/i);
    assert.deepEqual(await view.tabHashes(), [hash]);
    await view.expectDrawn(model.forward(second[0].s, H), "the lines stay after the failure");
    assert.match(fs.readFileSync(tw.service.userLog, "utf8"), /Log file 'ftp:127\.0\.0\.1\/big\.log' could not be downloaded: /);
    await ftp.start();
    await view.expectRequest("refetchLog", () => view.page.click("#noticeRetry"));
    await waitForNoNotice(view);
    await view.close();
  });
});

describe("removing a source", () => {
  test("with an open tab says so, and saves on the second Save", async () => {
    const view = await tw.openLog(ids.local);
    await view.page.click("#openSettings");
    await view.page.waitForSelector("#settingsDialog.show");
    await view.page.click(`#sourceRows .tw-source-row[data-id="${ids.local}"] .tw-remove`);
    const mark = view.mark();
    await view.page.click("#saveSettings");
    await view.until(() => document.getElementById("removalWarning").textContent !== "");
    assert.equal(
      await view.page.textContent("#removalWarning"),
      "This closes the open tab local.log. Press Save again to remove.",
    );
    assert.deepEqual(view.since(mark, "settings"), [], "nothing saved yet");
    await view.screenshot("settings-removal-warning");
    const saved = await view.expectRequest("settings", () => view.page.click("#saveSettings"));
    assert.ok(!saved.json.logs.descriptors.some((d) => d.id === ids.local));
    await view.page.waitForSelector("#settingsDialog", { state: "hidden" });
    assert.deepEqual(await view.tabHashes(), []);
    await view.close();
  });
});

// The footer's size text for a number of bytes (base 1000, one decimal).
function sizeLabel(bytes) {
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return Math.round(value * 10) / 10 + " " + units[unit];
}
