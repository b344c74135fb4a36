import { RATE_MIN_SPAN_MS, RATE_WINDOW_MS, REST } from "./constants.js";
import { getLines } from "./lines.js";
import { isCurrent, isOpen } from "./log_files.js";
import { followDownload, logReady, openFile } from "./opening.js";
import { faIcon } from "./source_common.js";
import { closeLog } from "./tabs.js";
import { updateToolbar } from "./toolbar.js";
import { postForm, restFailure, sizeText, text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Downloads and failures that may pass

// A log read from a downloaded copy (FTP, HTTP): it can be fetched again.
export function isDownloaded(log) {
  return log.logDescriptor.isRemote() && !log.supportsTail;
}

export function canRefetch(log) {
  return !!log && log.loaded && isDownloaded(log) && !log.download && !log.fetchWS;
}

// Downloads a log again. Without openOpts its copy is renewed: the lines
// stay readable until the new copy is complete. With them (the options
// it was opened with) its first download, which failed or was cancelled,
// starts again.
export function refetchLog(log, openOpts) {
  var first = !!openOpts;
  if (first ? !isOpen(log) || log.download || log.fetchWS : !canRefetch(log)) return;
  clearTrouble(log);
  startDownload(log, !first);
  function retry() { refetchLog(log, openOpts); }
  postForm(REST + "refetchLog", { id: log.logDescriptorId, file: log.filePath }).done(function (answer) {
    if (!isOpen(log)) return;
    endDownload(log);
    if (answer && answer.ok === true) {
      if (answer.ready !== true) followDownload(log, first ? openOpts : { refetch: true, focus: false });
      else if (first) logReady(log, openOpts);
      else getLines(log, log.position, "forward");
      return;
    }
    if (first && !(answer && answer.transient === true)) { logFailed(log); return; }
    var cause = answer && (answer.cause || answer.reason);
    logTrouble(log, cause === "notFound" ? "The source or the file is not there any more." : text(cause), retry);
  }).fail(function (xhr) {
    if (restFailure(xhr) || !isOpen(log)) return;
    endDownload(log);
    logTrouble(log, serviceFailureText(xhr), retry);
  });
}

// Stops the running download of a log; the status socket then reports
// how it ended.
export function cancelDownload(log) {
  if (!log || !log.download || log.download.cancelling) return;
  log.download.cancelling = true;
  renderNotice();
  postForm(REST + "cancelFetch", { id: log.logDescriptorId, file: log.filePath }).fail(function (xhr) {
    if (restFailure(xhr) || !log.download) return;
    log.download.cancelling = false;
    if (isCurrent(log)) renderNotice();
  });
}

export function startDownload(log, refetch) {
  if (!log.download) log.download = { refetch: refetch, fetched: 0, size: 0, samples: [], cancelling: false };
  showLogState(log);
}

export function endDownload(log) {
  log.download = null;
  showLogState(log);
}

// One status message: the bytes so far, and the rate over the last
// seconds of the download.
export function noteProgress(log, message) {
  var d = log.download;
  if (!d) return;
  d.fetched = Math.max(0, Number(message.fetched) || 0);
  d.size = Math.max(0, Number(message.size) || 0);
  // The rate counts from the first bytes: the time spent connecting and
  // logging in is no transfer, and would show a rate of nothing.
  if (d.fetched > 0) {
    var now = Date.now();
    d.samples.push({ at: now, fetched: d.fetched });
    while (d.samples.length > 2 && now - d.samples[0].at > RATE_WINDOW_MS) d.samples.shift();
  }
  if (isCurrent(log)) renderNotice();
}

export function rateOf(d) {
  if (d.samples.length < 2) return -1;
  var first = d.samples[0], last = d.samples[d.samples.length - 1];
  return last.at - first.at >= RATE_MIN_SPAN_MS ? (last.fetched - first.fetched) * 1000 / (last.at - first.at) : -1;
}

// A request that failed for a reason that may pass: no answer (the
// service restarting, the network), or the service busy or failing. A
// refusal of the request itself (400, 404) does not pass by asking again.
export function mayPassStatus(xhr) {
  var status = (xhr && xhr.status) || 0;
  return status === 0 || status === 408 || status === 429 || status >= 500;
}

export function serviceFailureText(xhr) {
  var status = xhr && xhr.status;
  return status ? "The service answered " + status + (xhr.statusText ? " " + xhr.statusText : "") + "."
                : "The service could not be reached.";
}

// A failure that may pass: the tab stays with its lines and position,
// and shows why, with a Retry. The service has written the reason to the
// service log as well.
export function logTrouble(log, cause, retry) {
  if (!isOpen(log)) return;
  log.problem = { cause: cause || "The log could not be read just now.", retry: retry };
  showLogState(log);
  if (isCurrent(log)) updateToolbar();
}

export function clearTrouble(log) {
  if (!log.problem) return;
  log.problem = null;
  showLogState(log);
}

export function retryLog(log) {
  if (!log || !log.problem) return;
  var retry = log.problem.retry;
  clearTrouble(log);
  retry();
}

// The tab's mark (downloading, or a failure), and the notice when shown.
export function showLogState(log) {
  var $state = $("#" + log.tabId + " .tw-tab-state").empty().removeClass("tw-state-problem tw-state-download");
  var $link = $("#" + log.tabId + " .nav-link");
  // The tab's own tooltip, with the failure's reason below it while there is one.
  if ($link.attr("data-base-title") === undefined) $link.attr("data-base-title", $link.attr("title") || "");
  var title = $link.attr("data-base-title");
  if (log.download) {
    $state.addClass("tw-state-download").append(faIcon("fas fa-circle-notch fa-spin"));
  } else if (log.problem) {
    $state.addClass("tw-state-problem").append(faIcon("fas fa-exclamation-triangle"));
    title += "\n" + log.problem.cause;
  }
  $link.attr("title", title);
  if (isCurrent(log)) {
    renderNotice();
    updateToolbar();
  }
}

// Over the top of the current log's lines: its download (bytes, rate, a
// bar and Cancel), its last failure that may pass (why, and Retry), or
// why the service stopped its follow (and Follow again).
export function renderNotice() {
  var log = state.currentLog, $notice = $("#logNotice").empty();
  var d = log && log.download, problem = log && !d && log.problem && !log.problem.hidden && log.problem;
  var followError = log && !d && !problem && !log.tailWS && !log.followErrorHidden ? log.followError : "";
  $notice.toggleClass("tw-shown", !!(d || problem || followError)).toggleClass("tw-notice-problem", !!problem)
    .toggleClass("tw-notice-follow", !!followError);
  if (d) {
    var known = d.size > 0, percent = known ? Math.min(100, Math.floor(d.fetched / d.size * 100)) : 0;
    var rate = rateOf(d);
    $notice.append(
      $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-circle-notch fa-spin"),
        document.createTextNode(d.refetch ? "Fetching the log again" : "Downloading the log")),
      $("<div class=\"progress\">").append($("<div class=\"progress-bar\" role=\"progressbar\">")
        .toggleClass("progress-bar-striped progress-bar-animated", !known)
        .css("width", (known ? percent : 100) + "%")
        .attr({ "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": percent })),
      $("<div class=\"tw-notice-figures\">").append(
        $("<span class=\"tw-download-bytes\">").text(sizeText(d.fetched) + (known ? " of " + sizeText(d.size) + " (" + percent + "%)" : "")),
        $("<span class=\"tw-download-rate\">").text(rate >= 0 ? sizeText(rate) + "/s" : "")),
      $("<div class=\"tw-notice-actions\">").append(
        $("<button type=\"button\" class=\"btn btn-sm btn-outline-secondary\" id=\"downloadCancel\">")
          .text(d.cancelling ? "Cancelling..." : "Cancel").prop("disabled", d.cancelling)));
  } else if (problem) {
    $notice.append(
      $("<button type=\"button\" class=\"close tw-notice-hide\" id=\"noticeHide\" aria-label=\"Hide\" title=\"Hide\">")
        .append($("<span aria-hidden=\"true\">").text("\u00d7")),
      $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-exclamation-triangle"),
        document.createTextNode(log.loaded ? "The log could not be read just now" : "The log could not be opened just now")),
      $("<div class=\"tw-notice-cause\">").text(problem.cause),
      $("<div class=\"tw-notice-actions\">").append(
        $("<button type=\"button\" class=\"btn btn-sm btn-warning\" id=\"noticeRetry\">").text("Retry")));
  } else if (followError) {
    $notice.append(
      $("<button type=\"button\" class=\"close tw-notice-hide\" id=\"followNoticeHide\" aria-label=\"Hide\" title=\"Hide\">")
        .append($("<span aria-hidden=\"true\">").text("\u00d7")),
      $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-exclamation-circle"),
        document.createTextNode("Following stopped")),
      $("<div class=\"tw-notice-cause\" id=\"followFailedText\">").text(followError),
      $("<div class=\"tw-notice-actions\">").append(
        $("<button type=\"button\" class=\"btn btn-sm btn-outline-danger\" id=\"followAgain\">").text("Follow again")));
  }
}

// An error of a log: its tab closes and the service log shows why.
export function logFailed(log) {
  if (!isOpen(log)) return;
  closeLog(log);
  showErrorTab();
}

export function showErrorTab() {
  if (state.serviceLog) openFile(state.serviceLog, "", { action: "end", from: -1, skipRecentList: true });
}

export function exportLink() {
  var log = state.currentLog;
  if (!log || !log.loaded || log.logDescriptor.isVirtual()) return null;
  return REST + "exportLog?file=" + encodeURIComponent(log.filePath) + "&id=" + encodeURIComponent(log.logDescriptorId);
}
