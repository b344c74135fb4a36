#!/usr/bin/env node
// The dashboard's speed in real Chromium against the release service, on a
// generated 1 GB log:
//   1. Page Down: from the key press to the new page drawn, 300 presses;
//   2. slider jump: from the click on the track to the new page drawn, 300
//      jumps (a click jumps when it is released, only a drag waits for a
//      pause; the part from the request to the drawn page is printed
//      beside it);
//   3. a search through the whole 1 GB (text that is not there): how long it
//      takes, and whether the page stays responsive meanwhile: tasks longer
//      than 50 ms (PerformanceObserver "longtask") and the longest gap
//      between two animation frames.
// "Drawn" is the first animation frame after the log view's rows changed
// (a MutationObserver on #logView), plus the task that follows it; the
// request and its answer are the resource timing of the getLines call, so
// the time splits into input to request, request to answer
// (network and service) and answer to drawn (the page's own work).
//
//   node bench/dashboard_bench.js            # or: make bench
// Uses build/release/src/tarnwick and build/release/tools/twprep (built
// when missing), or TARNWICK_EXECUTABLE and TARNWICK_TWPREP. The log is
// made once and kept in $TMPDIR/tarnwick-web-test/levels-1g.log.
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const root = path.resolve(__dirname, "..");
process.env.TARNWICK_EXECUTABLE ||= path.join(root, "build/release/src/tarnwick");
process.env.TARNWICK_TWPREP ||= path.join(root, "build/release/tools/twprep");
process.env.TARNWICK_SCREENSHOTS ||= path.join(root, "build/release/bench-screenshots");

const { Tarnwick } = require("../web/test/harness");
const logs = require("../web/test/logs");

const kPresses = 300;
const kJumps = 300;
const kLogBytes = 1e9;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
function summary(values) {
  return `p50 ${percentile(values, 50).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms`;
}

function ensureBuilt() {
  const exe = process.env.TARNWICK_EXECUTABLE;
  const twprep = process.env.TARNWICK_TWPREP;
  if (fs.existsSync(exe) && fs.existsSync(twprep)) return;
  console.log("building the release service and twprep");
  childProcess.execFileSync("cmake", ["--preset", "release"], { cwd: root, stdio: "ignore" });
  childProcess.execFileSync("cmake", ["--build", "--preset", "release", "--target", "tarnwick", "twprep"], {
    cwd: root,
    stdio: "inherit",
  });
}

// Installed in the page: arm() before an input, then result() resolves
// with {input, request, drawn} times (performance.now()) of that input.
function instrument() {
  const view = document.getElementById("logView");
  const firstStart = () => {
    const row = view.querySelector("tr.tw-row[data-s]");
    return row ? row.getAttribute("data-s") : null;
  };
  let pending = null;
  performance.setResourceTimingBufferSize(100000);
  for (const type of ["keydown", "mousedown"]) {
    document.addEventListener(type, (e) => {
      if (pending && pending.input === null) pending.input = e.timeStamp;
    }, true);
  }
  new MutationObserver(() => {
    if (!pending || pending.drawn !== null || firstStart() === pending.before) return;
    const p = pending;
    p.drawn = -1;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        p.drawn = performance.now();
        const requests = performance.getEntriesByType("resource").filter((e) => e.name.includes("/rest/getLines"));
        const last = requests.length ? requests[requests.length - 1] : null;
        p.request = last ? last.startTime : null;
        p.answer = last ? last.responseEnd : null;
        performance.clearResourceTimings();
        p.resolve({ input: p.input, request: p.request, answer: p.answer, drawn: p.drawn });
      };
      channel.port2.postMessage(null);
    });
  }).observe(view, { childList: true, subtree: true });
  window.__bench = {
    arm() {
      performance.clearResourceTimings();
      pending = { before: firstStart(), input: null, request: null, drawn: null };
      pending.done = new Promise((resolve) => (pending.resolve = resolve));
    },
    result() {
      return pending.done;
    },
  };
}

// Watches the page while something runs: long tasks and animation-frame
// gaps, until stop() returns them.
function watchResponsiveness() {
  const state = { longTasks: [], maxGap: 0, running: true };
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) state.longTasks.push(entry.duration);
  });
  observer.observe({ type: "longtask" });
  let last = performance.now();
  const frame = (now) => {
    state.maxGap = Math.max(state.maxGap, now - last);
    last = now;
    if (state.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.__watch = {
    stop() {
      state.running = false;
      observer.disconnect();
      return { longTasks: state.longTasks, maxGap: state.maxGap };
    },
  };
}

async function measure(view, input) {
  await view.page.evaluate(() => window.__bench.arm());
  await input();
  const t = await view.page.evaluate(() => window.__bench.result());
  return {
    total: t.drawn - t.input,
    fromRequest: t.request === null ? NaN : t.drawn - t.request,
    fromAnswer: t.answer === null ? NaN : t.drawn - t.answer,
  };
}

async function main() {
  ensureBuilt();
  console.log(`generating or reusing the 1 GB log in ${path.join(os.tmpdir(), "tarnwick-web-test")}`);
  const file = logs.bigLevelsLog(kLogBytes, "levels-1g.log");
  const size = fs.statSync(file).size;

  const tw = await Tarnwick.start();
  try {
    const [id] = await tw.setSources([file]);
    const view = await tw.openLog(id);
    await view.page.evaluate(instrument);
    const facts = childProcess.execFileSync("bash", ["-c", `source "${root}/bench/machine_facts.sh"; machine_facts`], {
      encoding: "utf8",
    });
    process.stdout.write(facts);
    const load = os.loadavg().map((l) => l.toFixed(1)).join(" ");
    console.log(`dashboard bench: a ${size}-byte log, Chromium ${tw.browser.version()}, load average ${load} at the start`);

    // 1. Page Down.
    await view.page.locator("#logView").click();
    const pages = [];
    for (let i = 0; i < kPresses; ++i) pages.push(await measure(view, () => view.page.keyboard.press("PageDown")));
    console.log(`Page Down, key to page drawn:        ${summary(pages.map((p) => p.total))} (${kPresses} presses)`);
    console.log(`Page Down, request to page drawn:    ${summary(pages.map((p) => p.fromRequest))}`);
    console.log(`Page Down, answer to page drawn:     ${summary(pages.map((p) => p.fromAnswer))}`);

    // 2. Slider jumps to positions spread over the file, never twice the
    // same one in a row.
    const track = await view.page.locator("#sliderBox .slider").boundingBox();
    const jumps = [];
    for (let i = 0; i < kJumps; ++i) {
      const f = 0.05 + ((i * 0.618034) % 0.9);
      jumps.push(await measure(view, () => view.page.mouse.click(track.x + track.width / 2, track.y + track.height * f)));
    }
    console.log(`slider jump, click to page drawn:    ${summary(jumps.map((p) => p.total))} (${kJumps} jumps)`);
    console.log(`slider jump, request to page drawn:  ${summary(jumps.map((p) => p.fromRequest))}`);
    console.log(`slider jump, answer to page drawn:   ${summary(jumps.map((p) => p.fromAnswer))}`);

    // 3. Searches through the whole file, each from a reset search bar.
    await view.page.keyboard.press("Home");
    const searches = [
      { name: "plain, any case", text: "no such text here", options: {} },
      { name: "match case", text: "no such text here", options: { "#searchMatchCase": true } },
      { name: "regex", text: "no such (text|words) here", options: { "#searchRegex": true } },
    ];
    for (const search of searches) {
      await view.expectLines(() => view.page.press("#searchText", "Escape"));
      for (const button of ["#searchMatchCase", "#searchRegex"]) {
        const pressed = (await view.page.getAttribute(button, "aria-pressed")) === "true";
        if (pressed !== !!search.options[button]) await view.page.click(button);
      }
      await view.page.fill("#searchText", search.text);
      await view.page.evaluate(watchResponsiveness);
      const started = Date.now();
      await view.page.press("#searchText", "Enter");
      await view.page.waitForFunction(() => document.getElementById("searchStatus").textContent === "Not found", null, {
        timeout: 120000,
      });
      const seconds = (Date.now() - started) / 1000;
      const watched = await view.page.evaluate(() => window.__watch.stop());
      const longest = watched.longTasks.length ? Math.max(...watched.longTasks).toFixed(0) + " ms" : "none";
      console.log(
        `search of the whole log (${search.name}): ${seconds.toFixed(2)} s; long tasks over 50 ms meanwhile: ` +
          `${watched.longTasks.length} (longest ${longest}); longest frame gap ${watched.maxGap.toFixed(0)} ms`,
      );
    }
    console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(" ")} at the end`);
    await view.close();
  } finally {
    await tw.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
