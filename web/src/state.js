// The page's state: one object, made once at start-up (main.js) and handed
// to the modules that read or change it (state_holders.js). Nothing else in
// the client keeps a value that outlives a call.

import { clientFacts } from "./client_facts.js";

// A new state for a page started with `res` (js/res.js: Tarnwick), which
// may be missing.
export function createState(res) {
  const curr = (res && res.Curr) || {};
  return {
    curr: curr,
    facts: clientFacts(res && res.Client), // what the service says of itself
    pref: {
      colorLines: !(curr.pref && curr.pref.colorLines === false),
      viewMode: curr.pref && curr.pref.viewMode === "classic" ? "classic" : "modern"
    },
    settings: { login: { username: "", pwd: false }, logDescriptors: [] },
    serviceLog: null, // the LogDescriptor of the service's user log
    openLogs: [], // LogFile per tab, in opening order
    currentLog: null, // the LogFile shown; null on the new-file tab
    linesHeight: 1, // screen rows of text in the log area
    linesWidth: 80, // characters in one screen row
    rowHeight: 0, // measured once
    charWidth: 0, // measured once
    tabRowHeight: -1, // last measured height of the tab row
    tabCounter: 0, // numbers tab elements
    slider: null,
    sliderEnabled: null, // the slider's state as last set
    fragmentTimer: null,
    lastFragmentWrite: 0,
    fragmentRestored: false, // the address is left alone until its tabs were reopened
    highlightWorker: null,
    highlightReady: false, // the worker has loaded its script
    highlightToken: 0,
    highlightTimer: null,
    recentFiles: [], // RecentFile, in the order they were added
    recentSeq: 0, // orders recent files opened within the same millisecond
    picker: null, // the folder picker's state while it is open
    saveState: "idle", // the settings dialog's save button: "idle", "saving" or "saved"
    savedTimer: null,
    removalWarned: "" // the tabs a removal of sources would close, once said
  };
}
