import { FRAGMENT_LINES_MS, HASH_SEP, MAX_OPEN_TABS } from "./constants.js";
import { fragmentEntry, fragmentValue, parseFragment } from "./fragment_codec.js";
import { findDescriptor } from "./log_sources.js";
import { findOpenLog, openFile } from "./opening.js";
import { showNewFileTab } from "./tabs.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

export function fragmentText() {
  var entries = state.openLogs.map(function (log) { return fragmentEntry(log.hash, log.position, !!log.tailWS); });
  return fragmentValue(entries, state.currentLog ? state.openLogs.indexOf(state.currentLog) : -1);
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

// Reopens the tabs of the address fragment (fragment_codec.js); a followed
// log is followed again.
export function restoreFromFragment() {
  var wanted = [];
  parseFragment(window.location.hash).forEach(function (entry) {
    var descriptor = findDescriptor(entry.id);
    if (!descriptor) return;
    if (!entry.file && descriptor.isMultiple() && !descriptor.isVirtual()) return;
    wanted.push({ descriptor: descriptor, file: entry.file, position: entry.position, focus: entry.focus,
      follow: entry.follow });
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
