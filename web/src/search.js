import { abortLinesRequest, getLines } from "./lines.js";
import { repaint } from "./navigation.js";
import { updateBusy } from "./toolbar.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Search

export function searchForward(from) {
  var log = state.currentLog;
  if (!log || !log.loaded || log.tailWS || !log.searchText) return;
  getLines(log, from, "searchforward");
}

export function searchBackward(from) {
  var log = state.currentLog;
  if (!log || !log.loaded || log.tailWS || !log.searchText || !log.lines.length) return;
  getLines(log, from, "searchbackward");
}

// A new text (or new options) starts over: nothing found yet.
export function takeSearchText(log, value) {
  log.searchText = value;
  log.searchHit = -1;
  log.searchError = "";
}

export function applySearch() {
  var log = state.currentLog;
  if (!log) return;
  var value = $("#searchText").val();
  if (!$.trim(value)) { resetSearch(); return; }
  takeSearchText(log, value);
  searchForward(log.lines.length ? log.lines[0].s : 0);
}

export function applySearchBackward() {
  var log = state.currentLog;
  if (!log || !log.lines.length) return;
  var value = $("#searchText").val();
  if (!$.trim(value)) { resetSearch(); return; }
  takeSearchText(log, value);
  searchBackward(log.lines[log.lines.length - 1].e - 1);
}

// Whether the text in the box is the one whose search found a line: then
// Enter and Shift+Enter move to the next and previous match.
export function searchHasFound(log) {
  return log !== null && log.searchText !== "" && log.searchText === $("#searchText").val() && log.searchHit >= 0;
}

export function onSearchEnter(backward) {
  var log = state.currentLog;
  if (searchHasFound(log)) {
    if (backward) searchPrevious(); else searchNext();
  } else if (backward) {
    applySearchBackward();
  } else {
    applySearch();
  }
}

export function searchNext() {
  var log = state.currentLog;
  if (!log || !log.searchText) return;
  var line = log.lines.length > 1 ? log.lines[1] : log.lines[0];
  searchForward(line ? line.s : 0);
}

export function searchPrevious() {
  var log = state.currentLog;
  if (!log || !log.searchText || !log.lines.length) return;
  searchBackward(log.lines[0].s - 1);
}

export function repeatSearch() {
  var log = state.currentLog;
  if (!log || !$("#searchText").val()) return;
  if (!log.searchText || log.searchText !== $("#searchText").val()) { applySearch(); return; }
  if (log.searchDirectionForward) searchNext(); else searchPrevious();
}

export function toggleSearchOption(name, $button) {
  var log = state.currentLog;
  if (!log) return;
  log[name] = !log[name];
  $button.attr("aria-pressed", String(log[name])).toggleClass("active", log[name]);
  log.searchHit = -1;
  if ($.trim($("#searchText").val())) applySearch();
}

export function resetSearch() {
  var log = state.currentLog;
  $("#searchText").val("");
  if (!log) return;
  abortLinesRequest(log);
  updateBusy();
  log.searchText = "";
  log.searchHit = -1;
  log.searchError = "";
  log.searchFound = true;
  log.searchForwardEnabled = false;
  log.searchBackwardEnabled = false;
  log.searchInProgress = false;
  log.searchDirectionForward = true;
  updateSearchBar();
  repaint(log);
}

export function updateSearchBar() {
  var log = state.currentLog;
  if (!log) {
    $("#searchText").val("");
    $("#searchSpinner").removeClass("active");
    $("#searchStatus").text("").removeClass("tw-search-error");
    $("#searchText").removeClass("is-invalid").removeAttr("aria-invalid title");
    $("#searchNext, #searchPrev, #searchReset").prop("disabled", true);
    $("#searchMatchCase, #searchRegex, #searchWholeWord").attr("aria-pressed", "false").removeClass("active");
    return;
  }
  var usable = log.loaded && !log.tailWS;
  $("#searchSpinner").toggleClass("active", log.searchInProgress);
  var invalid = log.searchError !== "" && !log.searchInProgress;
  $("#searchStatus")
    .text(invalid ? log.searchError : log.searchText && !log.searchFound && !log.searchInProgress ? "Not found" : "")
    .toggleClass("tw-search-error", invalid);
  $("#searchText").toggleClass("is-invalid", invalid).attr("aria-invalid", String(invalid));
  if (invalid) $("#searchText").attr("title", log.searchError); else $("#searchText").removeAttr("title");
  $("#searchNext").prop("disabled", !usable || !log.searchText || !log.searchForwardEnabled);
  $("#searchPrev").prop("disabled", !usable || !log.searchText || !log.searchBackwardEnabled);
  $("#searchReset").prop("disabled", !usable || !log.searchText);
  [["searchMatchCase", log.searchMatchCase], ["searchRegex", log.searchRegex], ["searchWholeWord", log.searchWholeWord]]
    .forEach(function (pair) {
      $("#" + pair[0]).attr("aria-pressed", String(pair[1])).toggleClass("active", pair[1]);
    });
}
