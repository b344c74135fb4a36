import { SLIDER_MAX } from "./constants.js";
import { drawPage, renderLog } from "./draw.js";
import { getLines } from "./lines.js";
import { isCurrent } from "./log_files.js";
import { integer } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Navigation

export function canMove(log) {
  return log !== null && log.loaded && log.tailWS === null;
}

export function nextPage() {
  var log = state.currentLog;
  if (!canMove(log)) return;
  var from = log.lines.length ? log.lines[log.lines.length - 1].e + 1 : 0;
  getLines(log, from, "forward");
}

export function atTop(log) {
  return !log.lines.length || log.lines[0].s === 0;
}

export function previousPage() {
  var log = state.currentLog;
  if (!canMove(log) || atTop(log)) return;
  var from = log.lines[0].s - 1;
  getLines(log, from, from <= 0 ? "forward" : "backward");
}

export function nextLines(n) {
  var log = state.currentLog;
  if (!canMove(log)) return;
  if (!log.lines.length) { getLines(log, 0, "forward"); return; }
  var line = log.lines.length >= n ? log.lines[n - 1] : log.lines[0];
  getLines(log, line.e + 1, "forward");
}

export function previousLines(n) {
  var log = state.currentLog;
  if (!canMove(log) || atTop(log)) return;
  var count = log.lines.length;
  var line = count >= n ? log.lines[count - n] : log.lines[count - 1];
  var from = line.s - 1;
  getLines(log, from, from <= 0 ? "forward" : "backward");
}

export function firstPage() {
  if (canMove(state.currentLog)) getLines(state.currentLog, 0, "forward");
}

export function lastPage() {
  if (canMove(state.currentLog)) getLines(state.currentLog, -1, "end");
}

export function sliderJump(value) {
  if (canMove(state.currentLog)) getLines(state.currentLog, Math.max(0, Math.min(SLIDER_MAX, integer(value))), "seek");
}

export function repaint(log) {
  log.needsRepaint = false;
  if (log.tailWS) {
    drawPage(log, log.lines, "end", null);
    if (isCurrent(log)) renderLog(log);
    return;
  }
  if (!log.loaded) return;
  getLines(log, log.lines.length ? log.lines[0].s : 0, "forward");
}
