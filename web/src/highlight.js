import { HIGHLIGHT_TIMEOUT_MS } from "./constants.js";
import { isCurrent } from "./log_files.js";
import { matchRanges } from "./match_ranges.js";
import { escapeRegExp } from "./util.js";
import { fillCell, scrollToFirstHit } from "./whole_line.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

export function plainMatcher(log) {
  if (!log.searchText || log.searchRegex) return null;
  var re = new RegExp(escapeRegExp(log.searchText), log.searchMatchCase ? "g" : "gi");
  return function (value) { return matchRanges(re, value); };
}

// The worker script lies beside this one (same origin, so a strict
// content security policy still allows it).
export const HIGHLIGHT_WORKER_URL = (function () {
  var self = document.currentScript && document.currentScript.src;
  return self ? self.replace(/[^/]*$/, "tarnwick.highlight.js") : "/tarnwick/js/tarnwick.highlight.js";
})();
export function highlightWorker() {
  if (!state.highlightWorker) {
    try {
      state.highlightWorker = new Worker(HIGHLIGHT_WORKER_URL);
    } catch (e) {
      return null;
    }
    state.highlightReady = false;
    var worker = state.highlightWorker;
    worker.onerror = function () {
      if (state.highlightWorker === worker) state.highlightWorker = null;
    };
  }
  return state.highlightWorker;
}

// Highlights the drawn text of a regex search off the page's thread. A
// pattern that does not compile, or takes longer than the deadline,
// highlights nothing: the server has already decided what matched. The
// deadline counts from when the worker can run the job, not from its
// start: fetching and starting the script on a busy machine may by itself
// take longer than the deadline.
export function highlightRegex(log, jobs) {
  var worker = highlightWorker();
  if (!worker) return;
  var token = ++state.highlightToken;
  clearTimeout(state.highlightTimer);
  function startDeadline() {
    state.highlightTimer = setTimeout(function () {
      if (token !== state.highlightToken || state.highlightWorker !== worker) return;
      worker.terminate();
      state.highlightWorker = null;
    }, HIGHLIGHT_TIMEOUT_MS);
  }
  if (state.highlightReady) startDeadline();
  worker.onmessage = function (event) {
    var data = event.data;
    if (!data) return;
    if (data.ready) {
      state.highlightReady = true;
      if (token === state.highlightToken) startDeadline();
      return;
    }
    if (data.token !== token) return;
    clearTimeout(state.highlightTimer);
    if (!data.ranges || !isCurrent(log)) return;
    jobs.forEach(function (job, i) {
      if (job.cell.isConnected && data.ranges[i] && data.ranges[i].length) {
        fillCell(job.cell, job.text, data.ranges[i], job.keepSpaces);
        if (job.keepSpaces) scrollToFirstHit(job.cell);
      }
    });
  };
  worker.postMessage({
    token: token,
    source: log.searchText,
    flags: log.searchMatchCase ? "g" : "gi",
    texts: jobs.map(function (job) { return job.text; })
  });
}
