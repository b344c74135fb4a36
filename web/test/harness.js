// The dashboard's browser tests share this harness: the real executable
// started by `tarnwick run` in a temporary folder on a free port of
// 127.0.0.1, log sources added through its REST settings call, and headless
// Debian Chromium (through playwright-core) with a fresh profile. Every page
// it opens records the REST requests it sends and its uncaught errors, and
// screenshots go to one folder a person can look at.
//
//   const tw = await Tarnwick.start();            // service + browser
//   const ids = await tw.setSources(["/tmp/x/a.log"]);
//   const view = await tw.open("#" + fragment);  // a new page, ready
//   ...
//   await view.close();                          // fails on page errors
//   await tw.stop();                             // always: in after()
//
// Paths come from the environment that ctest sets (web/test/CMakeLists.txt),
// with the ASan build tree as the default for runs by hand:
//   TARNWICK_EXECUTABLE   the tarnwick executable
//   TARNWICK_TWPREP       tools/twprep, which writes the port into the data file
//   TARNWICK_SCREENSHOTS  where screenshots go
//   TARNWICK_CHROMIUM     the browser (/usr/bin/chromium)
//   TARNWICK_KEEP=1       keep the temporary folders (data, logs, service output)
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const repoRoot = path.resolve(__dirname, "..", "..");
const webDir = path.join(repoRoot, "web");

const paths = {
  executable: process.env.TARNWICK_EXECUTABLE || path.join(repoRoot, "build/asan/src/tarnwick"),
  twprep: process.env.TARNWICK_TWPREP || path.join(repoRoot, "build/asan/tools/twprep"),
  screenshots: process.env.TARNWICK_SCREENSHOTS || path.join(repoRoot, "build/web-test-screenshots"),
  chromium: process.env.TARNWICK_CHROMIUM || "/usr/bin/chromium",
};

// Flags every run of the browser gets: no GPU, no QUIC, and nothing that
// talks to the outside world by itself.
const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// How long one wait for the page or the service may take. Generous: the
// service under test is an ASan build on a busy two-core machine.
const kWaitMs = 20000;
// How long the service may take to stop after SIGINT before it is killed.
const kStopMs = 20000;
// A window of an ordinary laptop screen.
const kViewport = { width: 1280, height: 800 };

// --- Small helpers ----------------------------------------------------------

// A TCP port of 127.0.0.1 that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The setup session of each running service without a password, by port:
// every request to it carries the cookie, as the administrator's browser
// would after presenting the setup token.
const setupCookies = new Map();

// One HTTP request to the service; resolves to {status, headers, body}.
function request(port, method, target, { headers = {}, body } = {}) {
  const setup = setupCookies.get(port);
  if (setup) {
    const own = Object.keys(headers).find((name) => name.toLowerCase() === "cookie");
    headers = { ...headers };
    if (own) {
      headers[own] = headers[own] + "; " + setup;
    } else {
      headers.Cookie = setup;
    }
  }
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }),
        );
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The form fields of a request body or query, as a plain object.
function formFields(text) {
  return Object.fromEntries(new URLSearchParams(text || ""));
}

// Resolves when predicate() turns true, checking after every call of
// notify(); rejects after timeoutMs with what().
function waitUntil(predicate, what, timeoutMs = kWaitMs) {
  return new Promise((resolve, reject) => {
    if (predicate()) return resolve();
    const timer = setTimeout(() => {
      waiters.delete(check);
      reject(new Error("timed out waiting for " + what()));
    }, timeoutMs);
    function check() {
      if (!predicate()) return;
      clearTimeout(timer);
      waiters.delete(check);
      resolve();
    }
    waiters.add(check);
  });
}
const waiters = new Set();
function notify() {
  for (const check of [...waiters]) check();
}

// --- The service ------------------------------------------------------------

// `tarnwick run` in a temporary folder: data in ./data (port written by
// twprep), pages from ./web (a link to the source tree's web folder).
class Service {
  constructor(folder) {
    this.folder = folder;
    this.port = 0;
    this.child = null;
    this.stdout = "";
    this.stderr = "";
    this.exit = null; // {code, signal} once it has ended
  }

  get origin() {
    return "http://127.0.0.1:" + this.port;
  }
  get dataDir() {
    return path.join(this.folder, "data");
  }
  get userLog() {
    return path.join(this.dataDir, "user.log");
  }

  // setup: false leaves the setup token unused (tests of the setup page).
  static async start(folder, { setup = true } = {}) {
    const service = new Service(folder);
    service.presentSetup = setup;
    fs.symlinkSync(webDir, path.join(folder, "web"));
    // The port may be taken between asking for it and listening on it: try
    // another one then.
    for (let attempt = 0; ; ++attempt) {
      service.port = await freePort();
      childProcess.execFileSync(paths.twprep, [service.dataDir, "--port", String(service.port)]);
      try {
        await service.launch();
        return service;
      } catch (error) {
        if (attempt >= 2) throw error;
      }
    }
  }

  launch() {
    const serviceLog = path.join(this.dataDir, "tarnwick.log");
    const logBefore = fs.existsSync(serviceLog) ? fs.statSync(serviceLog).size : 0;
    this.stdout = "";
    this.stderr = "";
    this.exit = null;
    const child = childProcess.spawn(paths.executable, ["run"], {
      cwd: this.folder,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child = child;
    live.add(child);
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      this.stdout += text;
      notify();
    });
    child.stderr.on("data", (text) => {
      this.stderr += text;
      notify();
    });
    child.on("exit", (code, signal) => {
      this.exit = { code, signal };
      live.delete(child);
      notify();
    });
    return waitUntil(
      () => this.stdout.includes("Service started") || this.exit !== null,
      () => "the service to start\n" + this.output(),
    )
      .then(async () => {
        if (this.exit !== null) throw new Error("the service did not start\n" + this.output());
        // The service starts without a listener when its port is taken
        // (another test took it since freePort asked): try another port.
        let log = "";
        try {
          log = fs.readFileSync(serviceLog).subarray(logBefore).toString("utf8");
        } catch {}
        if (log.includes("Could not start Admin for address")) {
          await this.stop();
          throw new Error("the port " + this.port + " was taken\n" + this.output());
        }
      })
      .then(() => (this.presentSetup === false ? undefined : this.openSetup()));
  }

  // Without a password the service lets in only the browser that presented
  // its setup token (the file setup-token in the data folder): present it
  // and keep the session's cookie for every request and page. Call it again
  // after the account was deleted (a new token is made).
  async openSetup() {
    setupCookies.delete(this.port);
    this.setupCookie = "";
    const file = path.join(this.dataDir, "setup-token");
    if (!fs.existsSync(file)) return;
    const token = fs.readFileSync(file, "utf8").trim();
    const answer = await request(this.port, "GET", "/tarnwick/setup?token=" + encodeURIComponent(token));
    const cookie = [].concat(answer.headers["set-cookie"] || []).find((c) => c.startsWith("tarnwick_setup="));
    if (answer.status !== 302 || !cookie) throw new Error("the setup token was refused: " + answer.status);
    this.setupCookie = cookie.split(";")[0];
    setupCookies.set(this.port, this.setupCookie);
  }

  output() {
    return "stdout:\n" + this.stdout.slice(-4000) + "\nstderr:\n" + this.stderr.slice(-8000);
  }

  // SIGINT, then waits for the exit; SIGKILL after kStopMs. Returns the
  // exit code (null when it had to be killed).
  async stop() {
    if (!this.child) return 0;
    const child = this.child;
    this.child = null;
    setupCookies.delete(this.port);
    if (this.exit === null) child.kill("SIGINT");
    try {
      await waitUntil(() => this.exit !== null, () => "the service to stop", kStopMs);
    } catch {
      child.kill("SIGKILL");
      await waitUntil(() => this.exit !== null, () => "the killed service to end", kStopMs);
      return null;
    }
    return this.exit.code;
  }

  // A REST call as the dashboard makes it: our own Origin, JSON body.
  async postJson(target, value, headers = {}) {
    return request(this.port, "POST", target, {
      headers: { "Content-Type": "application/json; charset=UTF-8", Origin: this.origin, ...headers },
      body: JSON.stringify(value),
    });
  }
}

// Children still running when the test process ends are killed, whatever
// way it ends.
const live = new Set();
process.on("exit", () => {
  for (const child of live) child.kill("SIGKILL");
});

// --- Pages ------------------------------------------------------------------

// One browser page on the dashboard, with what it sent and what went wrong.
class View {
  constructor(tw, context, page) {
    this.tw = tw;
    this.context = context;
    this.page = page;
    // REST requests in the order sent: {method, path, query, form, json, url}.
    this.requests = [];
    // WebSocket addresses in the order opened.
    this.sockets = [];
    this.pageErrors = [];
    this.consoleErrors = [];
    this.dialogs = [];
    // Console errors a test expects (network answers it provokes).
    this.allowedConsole = [/Failed to load resource/, /WebSocket connection to .* failed/];

    page.setDefaultTimeout(kWaitMs);
    page.on("request", (req) => {
      const url = new URL(req.url());
      if (!url.pathname.startsWith("/tarnwick/rest/")) return;
      const body = req.postData() || "";
      const type = req.headers()["content-type"] || "";
      const entry = {
        method: req.method(),
        path: url.pathname,
        name: url.pathname.slice("/tarnwick/rest/".length),
        query: Object.fromEntries(url.searchParams),
        form: type.startsWith("application/x-www-form-urlencoded") ? formFields(body) : {},
        json: type.startsWith("application/json") && body ? JSON.parse(body) : undefined,
        url: req.url(),
        request: req,
      };
      this.requests.push(entry);
      notify();
    });
    page.on("websocket", (socket) => this.sockets.push({ url: socket.url(), socket }));
    page.on("pageerror", (error) => this.pageErrors.push(error));
    page.on("console", (message) => {
      if (message.type() === "error") this.consoleErrors.push(message.text());
    });
    page.on("dialog", (dialog) => {
      this.dialogs.push(dialog.type() + ": " + dialog.message());
      dialog.dismiss().catch(() => {});
    });
  }

  // The lines requests (getLines) sent so far, as their forms.
  linesRequests() {
    return this.requests.filter((r) => r.name === "getLines").map((r) => r.form);
  }

  // Position in the request log, to look at what came after it.
  mark() {
    return this.requests.length;
  }
  since(mark, name) {
    return this.requests.slice(mark).filter((r) => !name || r.name === name);
  }

  // Runs action and waits for the first REST request named name that it
  // sends and for its answer to arrive whole; returns the recorded request.
  async expectRequest(name, action) {
    const mark = this.mark();
    const sent = this.page.waitForRequest((req) => new URL(req.url()).pathname === "/tarnwick/rest/" + name);
    await action();
    const req = await sent;
    const response = await req.response();
    if (response) await response.finished();
    const entry = this.requests.slice(mark).find((r) => r.request === req);
    assert.ok(entry, "request " + name + " was not recorded");
    return entry;
  }

  // Waits until a REST request named name that matches predicate (given
  // the recorded entry) has been sent, whenever that was, and for its
  // answer; returns the entry.
  async expectRecorded(name, predicate) {
    const find = () => this.requests.find((r) => r.name === name && predicate(r));
    await waitUntil(find, () => "a request " + name + " like " + predicate);
    const entry = find();
    const response = await entry.request.response();
    if (response) await response.finished();
    return entry;
  }

  // Like expectRequest for getLines; returns its form.
  async expectLines(action) {
    return (await this.expectRequest("getLines", action)).form;
  }

  // Waits until fn (run in the page) returns a truthy value, and returns it.
  async until(fn, arg) {
    const handle = await this.page.waitForFunction(fn, arg, { timeout: kWaitMs });
    return handle.jsonValue();
  }

  // --- The log view (ids and classes of web/dashboard.html) ---

  // The rows of #logView as drawn: {s, e} (null for a filler row), the
  // text with non-breaking spaces as spaces, the level letter, whether it is
  // bookmarked, and the search hits in it.
  rows() {
    return this.page.$$eval("#logView tr.tw-row", readRows);
  }

  // The drawn lines: consecutive rows of one line (a line longer than a row)
  // joined, fillers left out. [{s, e, text}]
  async lines() {
    return joinRows(await this.rows());
  }

  // The number of rows a page has (g_linesHeight).
  async linesHeight() {
    return this.page.$$eval("#logView tr.tw-row", (rows) => rows.length);
  }

  // Waits until the drawn lines are exactly the expected ones ({s, e, text}
  // or {s, e, v}); fails with the difference otherwise.
  async expectDrawn(expected, what = "the drawn page") {
    const want = expected.map((l) => ({ s: l.s, e: l.e, text: l.text !== undefined ? l.text : l.v }));
    try {
      // The predicate carries the helpers' source in its own body, built
      // here: the page's content policy refuses new Function and eval in
      // the page, but not a function the test hands to the browser.
      const drawnIs = new Function(
        "want",
        `const read = ${readRows.toString()};
        const join = ${joinRows.toString()};
        const got = join(read([...document.querySelectorAll("#logView tr.tw-row")]));
        return JSON.stringify(got) === JSON.stringify(want);`,
      );
      await this.page.waitForFunction(drawnIs, want, { timeout: kWaitMs });
    } catch (error) {
      if (!/Timeout/i.test(String(error))) throw error;
      assert.deepEqual(await this.lines(), want, what);
    }
  }

  // data-hash of the tabs in order (the new-file tab has none), and of the
  // one shown.
  tabHashes() {
    return this.page.$$eval("#logTabs a.nav-link[data-hash]", (links) => links.map((a) => a.dataset.hash));
  }
  async activeHash() {
    return this.page.$eval("#logTabs", (tabs) => {
      const a = tabs.querySelector("a.nav-link.active");
      return a ? a.dataset.hash || "" : null;
    });
  }

  // Waits for the tab of hash to be shown with its first page drawn.
  async waitForLog(hash) {
    await this.page.waitForSelector(`#logTabs a.nav-link.active[data-hash="${hash}"]`);
    await this.page.waitForSelector("#logView tr.tw-row[data-s]");
  }

  // Saves the page as <name>.png in the screenshots folder, with the
  // pointer moved off the rows so that no hover style shows.
  async screenshot(name) {
    await this.page.mouse.move(0, 0);
    fs.mkdirSync(paths.screenshots, { recursive: true });
    const file = path.join(paths.screenshots, name + ".png");
    await this.page.screenshot({ path: file });
    return file;
  }

  // What went wrong in the page, as one text; empty when nothing did.
  problems() {
    const lines = [];
    for (const e of this.pageErrors) lines.push("page error: " + (e.stack || e.message || e));
    for (const text of this.consoleErrors) {
      if (!this.allowedConsole.some((re) => re.test(text))) lines.push("console error: " + text);
    }
    for (const d of this.dialogs) lines.push("dialog: " + d);
    return lines.join("\n");
  }

  // Closes the page and fails when it had an uncaught error, an unexpected
  // console error or a dialog.
  async close() {
    const problems = this.problems();
    await this.context.close().catch(() => {});
    this.tw.views.delete(this);
    assert.equal(problems, "", "the page had errors");
  }
}

// Run inside the page (passed as source): the rows of the log view.
function readRows(rows) {
  return rows.map((tr) => {
    // The line's text is in the cell's clip; a cut line's mark sits beside it.
    const cell = tr.querySelector("td.tw-text .tw-clip") || tr.querySelector("td.tw-text");
    const level = [...tr.classList].find((c) => c.startsWith("tw-level-"));
    return {
      s: tr.hasAttribute("data-s") ? Number(tr.getAttribute("data-s")) : null,
      e: tr.hasAttribute("data-e") ? Number(tr.getAttribute("data-e")) : null,
      text: cell ? cell.textContent.replace(/\u00a0/g, " ") : "",
      level: level ? level.slice("tw-level-".length) : null,
      marked: tr.classList.contains("tw-marked"),
      hits: [...tr.querySelectorAll("mark.tw-hit")].map((m) => m.textContent.replace(/\u00a0/g, " ")),
    };
  });
}

// Consecutive rows of the same line joined into one, fillers dropped.
function joinRows(rows) {
  const lines = [];
  let last = null;
  for (const row of rows) {
    if (row.s === null) {
      last = null;
      continue;
    }
    if (last && last.s === row.s) {
      last.text += row.text;
      continue;
    }
    last = { s: row.s, e: row.e, text: row.text };
    lines.push(last);
  }
  return lines;
}

// A service, its logs folder and one browser, for one test file.
class Tarnwick {
  constructor(folder, service, browser) {
    this.folder = folder;
    this.service = service;
    this.browser = browser;
    this.views = new Set();
  }

  // options.setup: false starts the service without presenting its setup
  // token, so that pages meet the setup page.
  static async start(options = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-browser-"));
    let service;
    try {
      service = await Service.start(folder, options);
      const browser = await chromium.launch({
        executablePath: paths.chromium,
        headless: true,
        args: chromiumArgs,
        timeout: kWaitMs * 3,
      });
      return new Tarnwick(folder, service, browser);
    } catch (error) {
      if (service) await service.stop();
      if (!process.env.TARNWICK_KEEP) fs.rmSync(folder, { recursive: true, force: true });
      throw error;
    }
  }

  get port() {
    return this.service.port;
  }
  get origin() {
    return this.service.origin;
  }
  // Where a test file writes its logs.
  logsDir() {
    const dir = path.join(this.folder, "logs");
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  }

  // Replaces the log sources with local ones for the given paths (files,
  // folders ending in "/", or patterns; or {id, path} to keep a source's
  // id) and returns their hash ids in the same order. login: {username,
  // pwd} sets the account in the same call.
  async setSources(list, login = { username: "", pwd: "" }) {
    const entries = list.map((item) => (typeof item === "string" ? { id: "", path: item } : item));
    const descriptors = entries.map(({ id, path: p }) => ({ id, proto: "local", path: p, server: "", port: 0, user: "", pwd: "" }));
    const answer = await this.service.postJson("/tarnwick/rest/settings", { logs: { descriptors }, login });
    assert.equal(answer.status, 200, "saving the sources: " + answer.status + " " + answer.body);
    const saved = JSON.parse(answer.body).logs.descriptors;
    return entries.map(({ path: p }) => {
      const found = saved.find((d) => d.path === p);
      assert.ok(found, "source " + p + " was not saved: " + answer.body);
      return found.id;
    });
  }

  // A new browser context and page on the dashboard (the fragment, if any,
  // starts with "#"), once the page says it is ready.
  async open(fragment = "", { viewport = kViewport, ready = true } = {}) {
    const context = await this.browser.newContext({ viewport, acceptDownloads: true });
    const setup = setupCookies.get(this.port);
    if (setup) {
      const [name, value] = setup.split("=");
      await context.addCookies([{ name, value, url: this.origin, httpOnly: true, sameSite: "Strict" }]);
    }
    const page = await context.newPage();
    const view = new View(this, context, page);
    this.views.add(view);
    await page.goto(this.origin + "/tarnwick" + fragment);
    if (ready) await page.waitForSelector('body[data-ready="true"]', { state: "attached" });
    return view;
  }

  // A new page opened on one log through the address fragment (at a byte
  // position), once the log's tab is shown with its first page.
  async openLog(id, file = "", position = 0, options = {}) {
    const hash = logHash(id, file);
    const view = await this.open(`#${hash}|${position}&s=0`, options);
    await view.waitForLog(hash);
    return view;
  }

  // Closes what is still open, stops the service and removes the folder.
  // Fails when the service did not exit cleanly (a sanitizer report, a
  // crash); its output is in the message.
  async stop() {
    for (const view of [...this.views]) await view.context.close().catch(() => {});
    await this.browser.close().catch(() => {});
    const code = await this.service.stop();
    const output = this.service.output();
    if (!process.env.TARNWICK_KEEP) fs.rmSync(this.folder, { recursive: true, force: true });
    assert.equal(code, 0, "the service did not exit cleanly\n" + output);
  }
}

// The hash of a log as the dashboard writes it: source id, "|", and the
// file name in base64url without padding (empty for a single-file source).
function logHash(id, file = "") {
  return id + "|" + Buffer.from(file, "utf8").toString("base64url");
}

module.exports = { Tarnwick, Service, paths, request, formFields, logHash, joinRows, repoRoot, kViewport };
