import { MAX_OPEN_TABS, REST } from "./constants.js";
import { endDownload, isDownloaded, logFailed, logTrouble, mayPassStatus, noteProgress, refetchLog, serviceFailureText, showErrorTab, startDownload } from "./downloads.js";
import { pushFragment } from "./fragment.js";
import { getLines } from "./lines.js";
import { LogFile, isCurrent, isOpen } from "./log_files.js";
import { closeOpenDialog } from "./settings_dialog.js";
import { redrawSource } from "./source_list.js";
import { addTab, showTab } from "./tabs.js";
import { updateFooter } from "./toolbar.js";
import { integer, postForm, restFailure, text } from "./util.js";
import { WSConn } from "./ws_conn.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Opening

export function findOpenLog(descriptor, file) {
  var path = file ? descriptor.basePath + file : descriptor.path;
  for (var i = 0; i < state.openLogs.length; i++) {
    var log = state.openLogs[i];
    if (log.logDescriptorId === descriptor.id && log.filePath === path) return log;
  }
  return null;
}

// Opens a source (and, for a folder or pattern, one of its files) in a
// tab, or brings its tab forward. Options: action ("forward", or "end" for
// the service log), from, focus (default true), skipRecentList.
export function openFile(descriptor, file, options) {
  var defaults = descriptor.isVirtual() ? { action: "end", from: -1 } : { action: "forward", from: 0 };
  var opts = $.extend({ focus: true, skipRecentList: false }, defaults, options || {});
  closeOpenDialog();
  if (descriptor.isNew) {
    descriptor.isNew = false;
    redrawSource(descriptor);
  }
  var log = findOpenLog(descriptor, file);
  if (log) {
    if (opts.focus) showTab(log);
    if (log.loaded && !log.tailWS) getLines(log, opts.from, opts.action);
    pushFragment();
    return log;
  }
  if (state.openLogs.length >= MAX_OPEN_TABS && !descriptor.isVirtual()) {
    postForm(REST + "logError", { msg: "tooManyOpenTabs" }).always(function (answer, status, xhr) {
      if (status !== "success" && restFailure(answer)) return;
      showErrorTab();
    });
    return null;
  }
  log = new LogFile(descriptor, file);
  log.position = Math.max(0, integer(opts.from));
  log.followOnLoad = !!opts.follow && log.supportsTail;
  state.openLogs.push(log);
  addTab(log);
  requestOpen(log, opts);
  return log;
}

// Asks the service to open a log of a tab (again, after a failure that
// may pass: a remote log is then downloaded afresh).
export function requestOpen(log, opts) {
  function retry() { if (isDownloaded(log)) refetchLog(log, opts); else requestOpen(log, opts); }
  function trouble(cause) {
    if (opts.focus && !isCurrent(log)) showTab(log);
    logTrouble(log, cause, retry);
  }
  $.ajax({
    url: REST + "openLog", method: "GET", dataType: "json",
    data: { file: log.filePath, id: log.logDescriptorId, skipRecentList: String(!!opts.skipRecentList) }
  }).done(function (answer) {
    if (!isOpen(log)) return;
    if (answer && answer.ok === true) {
      if (answer.ready === true) logReady(log, opts); else followDownload(log, opts);
      return;
    }
    if (answer && answer.transient === true) { trouble(text(answer.cause)); return; }
    logFailed(log);
  }).fail(function (xhr) {
    if (restFailure(xhr) || !isOpen(log)) return;
    if (mayPassStatus(xhr)) trouble(serviceFailureText(xhr)); else logFailed(log);
  });
}

export function logReady(log, opts) {
  if (opts.focus) showTab(log);
  // A log becomes a recent file once its first page arrived: one that
  // fails to open is none.
  log.pendingRecent = !log.logDescriptor.isVirtual() && !opts.skipRecentList;
  getLines(log, opts.from, opts.action);
  pushFragment();
}

// A remote file being downloaded: progress arrives over the status socket
// until the copy is ready. With opts.refetch the log is fetched again:
// its lines stay readable meanwhile, and are read again from the new copy
// once it is complete. A failure keeps the tab: the reason is shown with
// a Retry, unless the log cannot be read at all (a first download that
// failed for good).
export function followDownload(log, opts) {
  var conn = new WSConn(REST + "fetchStatus?id=" + encodeURIComponent(log.logDescriptorId) +
    "&file=" + encodeURIComponent(log.filePath) + (opts.skipRecentList || opts.refetch ? "&skipRecentList=true" : ""));
  conn.setReconnect(false);
  log.fetchWS = conn;
  startDownload(log, !!opts.refetch);
  function retry() { if (opts.refetch) refetchLog(log); else refetchLog(log, opts); }
  function finish() {
    log.fetchWS = null;
    conn.disconnect();
    endDownload(log);
  }
  conn.onConnect = function () {
    if (log.fetchWS === conn && opts.focus) showTab(log);
  };
  conn.onMessage = function (message) {
    if (log.fetchWS !== conn) return;
    if (typeof message.percent === "number" && isFinite(message.percent)) {
      log.downloadPercent = Math.max(0, Math.min(100, Math.floor(message.percent)));
      if (isCurrent(log)) updateFooter();
    }
    noteProgress(log, message);
    if (message.ok === false) {
      finish();
      if (message.transient === true || opts.refetch) {
        logTrouble(log, text(message.cause) || "The download failed.", retry);
      } else {
        logFailed(log);
      }
      return;
    }
    if (message.ready !== true) return;
    finish();
    if (opts.refetch) getLines(log, log.position, "forward"); else logReady(log, opts);
  };
  conn.onError = function () {
    if (log.fetchWS !== conn) return;
    finish();
    logTrouble(log, "The connection to the service was lost during the download.", retry);
  };
  // A close before the copy was reported ready ends the download's view.
  conn.onClose = conn.onError;
  conn.connect();
}
