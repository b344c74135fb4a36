import { loadBookmarks } from "./bookmarks.js";
import { protocolNamed } from "./client_facts.js";
import { HASH_SEP } from "./constants.js";
import { base64UrlEncode } from "./base64url.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Open logs

export function LogFile(descriptor, file) {
  this.logDescriptor = descriptor;
  this.logDescriptorId = descriptor.id;
  this.file = file || "";
  this.filePath = this.file ? descriptor.basePath + this.file : descriptor.path;
  this.hash = this.logDescriptorId + HASH_SEP + base64UrlEncode(this.file);
  this.position = 0;
  // The service log is a file of the service itself, read in place.
  this.supportsTail = descriptor.proto === "virtual" || protocolNamed(state.facts, descriptor.proto).follow;
  this.lines = [];
  this.drawn = [];            // {line, text} per drawn line, top to bottom
  this.size = 0;
  this.loaded = false;
  this.downloadPercent = -1;  // -1: no progress reported
  this.download = null;       // a running download: {refetch, fetched, size, samples, cancelling}
  this.problem = null;        // the last failure that may pass: {cause, retry}
  this.tailing = false;
  this.tailWS = null;
  this.followError = "";        // why the service ended the last follow, until the next
  this.followErrorHidden = false; // its notice was closed
  this.fetchWS = null;
  this.searchText = "";
  this.searchRegex = false;
  this.searchMatchCase = false;
  this.searchWholeWord = false;
  this.searchFound = true;
  this.searchForwardEnabled = false;
  this.searchBackwardEnabled = false;
  this.searchInProgress = false;
  this.searchDirectionForward = true;
  this.searchHit = -1;        // start of the line the last search found, -1 when none
  this.searchError = "";      // why the search text is not a valid expression
  this.currentGetLinesRequest = null;
  this.lineMarkers = [];
  this.lineMarkersTable = {};
  this.needsRepaint = false;
  this.openLine = null;       // start of the line whose whole text is open below its row
  this.followOnLoad = false;  // follow once the first page is drawn (a reload of a followed log)
  this.pendingRecent = false; // added to the recent files when its first page arrives
  this.tabId = "logTab" + (++state.tabCounter);
  loadBookmarks(this);
}

export function isOpen(log) {
  return state.openLogs.indexOf(log) >= 0;
}

export function isCurrent(log) {
  return log !== null && log === state.currentLog;
}
