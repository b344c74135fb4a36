import { MAX_REASON_CHARS, REST } from "./constants.js";
import { clearTrouble, logFailed, logTrouble, mayPassStatus, serviceFailureText } from "./downloads.js";
import { drawPage, renderLog } from "./draw.js";
import { startFollow } from "./follow.js";
import { scheduleFragmentForLines } from "./fragment.js";
import { isCurrent } from "./log_files.js";
import { addRecentFile } from "./recent_files.js";
import { updateSearchBar } from "./search.js";
import { isSearchAction } from "./page_placement.js";
import { updateBusy, updateFooter, updateSlider, updateToolbar } from "./toolbar.js";
import { postForm, restFailure, text } from "./util.js";
import { openFoundLine } from "./whole_line.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Fetching and drawing

export function validLine(line) {
  return line && typeof line === "object" && typeof line.s === "number" && typeof line.e === "number";
}

export function cleanLines(lines) {
  if (!$.isArray(lines)) return [];
  return lines.filter(validLine).map(function (line) {
    return { v: text(line.v), l: text(line.l), s: line.s, e: line.e };
  });
}

// Drops the lines request in flight, if any; its answer is then ignored.
export function abortLinesRequest(log) {
  var request = log.currentGetLinesRequest;
  if (!request) return;
  log.currentGetLinesRequest = null;
  request.abort();
}

// Fetches a page of lines; a new request aborts the one in flight.
export function getLines(log, from, action) {
  abortLinesRequest(log);
  var search = isSearchAction(action);
  if (search) {
    log.searchInProgress = true;
    log.searchDirectionForward = action === "searchforward";
  }
  var request = postForm(REST + "getLines", {
    file: log.filePath,
    id: log.logDescriptorId,
    lineCount: state.linesHeight,
    from: from,
    action: action,
    search: search ? log.searchText : "",
    regex: String(log.searchRegex),
    matchCase: String(log.searchMatchCase),
    wholeWord: String(log.searchWholeWord)
  });
  log.currentGetLinesRequest = request;
  updateBusy();
  if (search) updateSearchBar();
  request.done(function (answer) {
    if (log.currentGetLinesRequest !== request) return;
    log.currentGetLinesRequest = null;
    updateBusy();
    if (!answer || answer.ok !== true) {
      if (search) log.searchInProgress = false;
      if (answer && answer.transient === true) {
        if (search && isCurrent(log)) updateSearchBar();
        logTrouble(log, text(answer.cause), function () { getLines(log, from, action); });
        return;
      }
      logFailed(log);
      return;
    }
    linesArrived(log, answer, from, action);
  }).fail(function (xhr, status) {
    if (log.currentGetLinesRequest !== request) return;
    log.currentGetLinesRequest = null;
    updateBusy();
    if (status === "abort") return;
    if (restFailure(xhr)) return;
    if (search) {
      log.searchInProgress = false;
      log.searchFound = true;
      log.searchForwardEnabled = false;
      log.searchBackwardEnabled = false;
      log.searchError = invalidExpressionText(xhr);
      updateSearchBar();
    }
    if (mayPassStatus(xhr)) logTrouble(log, serviceFailureText(xhr), function () { getLines(log, from, action); });
  });
}

// The reason of a search refused because its expression does not
// compile, as the search bar shows it; "" for any other failure.
export function invalidExpressionText(xhr) {
  if (!xhr || xhr.status !== 400) return "";
  var answer = xhr.responseJSON;
  if (!answer || typeof answer !== "object") {
    try { answer = JSON.parse(xhr.responseText); } catch (e) { return ""; }
  }
  if (!answer || answer.reason !== "invalidRegex") return "";
  var why = text(answer.msg).substring(0, MAX_REASON_CHARS);
  return "Invalid regular expression" + (why ? ": " + why : "");
}

export function linesArrived(log, answer, from, action) {
  var lines = cleanLines(answer.lines);
  var search = isSearchAction(action);
  log.loaded = true;
  if (log.problem) clearTrouble(log);
  if (log.pendingRecent) { log.pendingRecent = false; addRecentFile(log); }
  if (!(search && lines.length === 0)) {
    drawPage(log, lines, action, from);
    log.size = Math.max(0, Number(answer.size) || 0);
  }
  log.position = log.lines.length ? log.lines[0].s : 0;
  if (search) {
    log.searchInProgress = false;
    log.searchError = "";
    log.searchFound = lines.length > 0;
    if (log.searchFound) {
      log.searchHit = lines[0].s;
      log.searchForwardEnabled = true;
      log.searchBackwardEnabled = true;
    } else if (action === "searchforward") {
      log.searchForwardEnabled = false;
    } else {
      log.searchBackwardEnabled = false;
    }
  }
  if (isCurrent(log)) {
    renderLog(log);
    if (search && log.searchFound) openFoundLine(log);
    updateToolbar();
    updateSearchBar();
    updateFooter();
    updateSlider();
  }
  scheduleFragmentForLines();
  if (log.followOnLoad) {
    log.followOnLoad = false;
    startFollow(log);
  }
}
