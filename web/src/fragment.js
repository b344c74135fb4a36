import { FOLLOW_MARK, FRAGMENT_LINES_MS, HASH_SEP, MAX_FRAGMENT_ENTRIES, MAX_OPEN_TABS } from "./constants.js";
import { findDescriptor } from "./log_sources.js";
import { findOpenLog, openFile } from "./opening.js";
import { state } from "./state.js";
import { showNewFileTab } from "./tabs.js";
import { base64UrlDecode } from "./util.js";

export function fragmentText() {
  var entries = state.openLogs.map(function (log) {
    return log.hash + HASH_SEP + log.position + (log.tailWS ? HASH_SEP + FOLLOW_MARK : "");
  });
  var value = entries.join(",");
  if (state.currentLog) value += "&s=" + state.openLogs.indexOf(state.currentLog);
  return value;
}

// Opening, showing and closing a tab add a history entry; moving through
// a log only updates the current one, so Back is not a walk through pages.
export function pushFragment() {
  if (!state.fragmentRestored) return;
  clearTimeout(state.fragmentTimer);
  state.fragmentTimer = null;
  var hash = "#" + fragmentText();
  if (window.location.hash !== hash) window.history.pushState(null, "", hash);
  state.lastFragmentWrite = Date.now();
}

export function scheduleFragmentForLines() {
  if (state.fragmentTimer || !state.fragmentRestored) return;
  var wait = Math.max(0, FRAGMENT_LINES_MS - (Date.now() - state.lastFragmentWrite));
  state.fragmentTimer = setTimeout(function () {
    state.fragmentTimer = null;
    var hash = "#" + fragmentText();
    if (window.location.hash !== hash) window.history.replaceState(null, "", hash);
    state.lastFragmentWrite = Date.now();
  }, wait);
}

// Reopens the tabs of the address fragment: "<id>|<file>|<position>,...&s=<index>",
// where a followed log's entry ends with "|f" and is followed again.
export function restoreFromFragment() {
  var value = window.location.hash.replace(/^#/, "");
  if (value.indexOf("%") >= 0) {
    try { value = decodeURIComponent(value); } catch (e) { /* keep it as it is */ }
  }
  var selected = -1, at = value.indexOf("&s=");
  if (at >= 0) {
    var index = value.substring(at + 3);
    if (/^\d{1,4}$/.test(index)) selected = parseInt(index, 10);
    value = value.substring(0, at);
  }
  var entries = value ? value.split(",").slice(0, MAX_FRAGMENT_ENTRIES) : [];
  var wanted = [];
  entries.forEach(function (entry, i) {
    var parts = entry.split(HASH_SEP);
    var descriptor = findDescriptor(parts[0] || "");
    if (!descriptor || parts[0] === "") return;
    var file = base64UrlDecode(parts[1] || "");
    if (!file && descriptor.isMultiple() && !descriptor.isVirtual()) return;
    var position = /^\d{1,16}$/.test(parts[2] || "") ? parseInt(parts[2], 10) : 0;
    wanted.push({ descriptor: descriptor, file: file, position: position, focus: i === selected,
      follow: parts[3] === FOLLOW_MARK });
  });
  // More logs than tabs: those past the limit are refused as any other
  // open would be, and the service log that says so is what is shown.
  var opening = [], overflow = false;
  wanted.forEach(function (w) {
    var key = w.descriptor.id + HASH_SEP + w.file;
    if (findOpenLog(w.descriptor, w.file) || opening.indexOf(key) >= 0) return;
    if (state.openLogs.length + opening.length >= MAX_OPEN_TABS && !w.descriptor.isVirtual()) overflow = true;
    else opening.push(key);
  });
  var shown = false;
  wanted.forEach(function (w) {
    var focus = w.focus && !overflow;
    var options = { from: w.position, action: "forward", focus: focus, skipRecentList: true, follow: w.follow };
    if (openFile(w.descriptor, w.file, options) && focus) shown = true;
  });
  state.fragmentRestored = true;
  if (!shown) showNewFileTab();
  pushFragment();
}
