import { MIN_PANEL_ROWS, PANEL_MARGIN_PX } from "./constants.js";
import { highlightRegex, plainMatcher } from "./highlight.js";
import { faIcon } from "./source_common.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Lines cut on screen, and the whole line below its row

// Bytes of a line that the server left out of its text (it sends the
// first part of a very long line, with exact offsets); 0 for most lines.
export function missingBytes(line) {
  var bytes = line.e - line.s + 1;
  if (bytes <= line.v.length) return 0;
  return Math.max(0, bytes - new TextEncoder().encode(line.v).length);
}

export function countText(n) {
  return Number(n).toLocaleString("en-US");
}

// The mark at the end of a cut row: how much of the line is not on
// screen; a click shows the whole line.
export function cutMark(hidden, missing) {
  var mark = document.createElement("button");
  mark.type = "button";
  mark.className = "tw-cut-mark";
  mark.textContent = "+" + countText(hidden > 0 ? hidden : missing) + (hidden > 0 ? "" : " B");
  var what = hidden > 0 ? countText(hidden) + " more characters" : countText(missing) + " more bytes";
  mark.title = what + ": click to read the whole line";
  mark.setAttribute("aria-label", what + ", show the whole line");
  return mark;
}

export function drawnLine(log, start) {
  for (var i = 0; i < log.drawn.length; i++) if (log.drawn[i].line.s === start) return log.drawn[i].line;
  return null;
}

// Opens the whole text of a drawn line in a panel below its row (the
// text as the server sent it; what it left out is marked past the end).
// The row shrinks to its first screen row and the panel takes the rows
// below, so it is on screen even for a line that filled the page.
//
// Search hits are marked in the panel too: plain text at once; for an
// expression the highlighting job is returned when deferRegex is set (the
// caller runs it with the rows' jobs), else run here.
export function showWholeLine(log, start, deferRegex) {
  closeWholeLine(null);
  var line = drawnLine(log, start);
  var row = line && document.querySelector("#logView tr.tw-row[data-s=\"" + start + "\"]");
  if (!line || !row) { log.openLine = null; return null; }
  log.openLine = start;
  var missing = missingBytes(line);
  var $box = $("<div class=\"tw-line-panel-box\">");
  var $head = $("<div class=\"tw-line-panel-head\">").appendTo($box);
  $("<span class=\"tw-line-panel-size\">")
    .text(countText(line.e - line.s + 1) + " bytes, offsets " + countText(line.s) + " to " + countText(line.e))
    .appendTo($head);
  $("<button type=\"button\" class=\"btn btn-sm btn-light tw-line-copy\">")
    .append(faIcon("far fa-copy fa-fw"), $("<span class=\"tw-line-copy-text\">").text(" Copy"))
    .attr("title", "Copy the line").appendTo($head);
  $("<button type=\"button\" class=\"btn btn-sm btn-light tw-line-close\" aria-label=\"Close\" title=\"Close\">")
    .append(faIcon("fas fa-times fa-fw")).appendTo($head);
  var $text = $("<div class=\"tw-line-full\" tabindex=\"0\">").appendTo($box);
  var textSpan = $("<span class=\"tw-line-text\">").appendTo($text)[0];
  var matcher = plainMatcher(log);
  fillCell(textSpan, line.v, matcher ? matcher(line.v) : null, true);
  if (missing > 0) {
    $("<span class=\"tw-line-more\">")
      .text(" \u2026 " + countText(missing) + " more bytes not shown: export the log to read them")
      .appendTo($text);
  }
  var $panel = $("<tr class=\"tw-line-panel\">").append($("<td colspan=\"2\">").append($box));
  $(row).addClass("tw-open-line").find(".tw-clip").css("max-height", state.rowHeight + "px");
  $panel.insertAfter(row);
  var area = document.getElementById("logArea");
  var room = area.getBoundingClientRect().bottom - $text[0].getBoundingClientRect().top - PANEL_MARGIN_PX;
  $text.css("max-height", Math.max(MIN_PANEL_ROWS * state.rowHeight, room) + "px");
  var over = $box[0].getBoundingClientRect().bottom + PANEL_MARGIN_PX - area.getBoundingClientRect().bottom;
  if (over > 0) area.scrollTop += over;
  scrollToFirstHit(textSpan);
  if (!log.searchText || !log.searchRegex) return null;
  var job = { cell: textSpan, text: line.v, keepSpaces: true };
  if (deferRegex) return job;
  highlightRegex(log, [job]);
  return null;
}

// Scrolls a whole line's panel to its first search hit, a row below the top.
export function scrollToFirstHit(textSpan) {
  var hit = textSpan.querySelector("mark.tw-hit"), box = textSpan.parentNode;
  if (!hit || !box) return;
  box.scrollTop += hit.getBoundingClientRect().top - box.getBoundingClientRect().top - state.rowHeight;
}

// A search that found a line cut on screen, with no hit in what is shown
// (an expression's hits are not known here: any cut), opens the line
// whole, so the match is on screen.
export function openFoundLine(log) {
  var item = log.drawn[0];
  if (!item || item.line.s !== log.searchHit || item.hidden <= 0 || log.openLine === item.line.s) return;
  var matcher = plainMatcher(log);
  if (matcher && matcher(item.text).length) return;
  showWholeLine(log, item.line.s);
}

export function closeWholeLine(log) {
  if (log) log.openLine = null;
  $("#logView tr.tw-line-panel").remove();
  $("#logView tr.tw-open-line").removeClass("tw-open-line").each(function () {
    var start = Number(this.getAttribute("data-s"));
    var item = state.currentLog && state.currentLog.drawn.filter(function (d) { return d.line.s === start; })[0];
    if (item) $(this).find(".tw-clip").css("max-height", item.rows * state.rowHeight + "px");
  });
  document.getElementById("logArea").scrollTop = 0;
}

export function toggleWholeLine(start) {
  var log = state.currentLog;
  if (!log) return;
  if (log.openLine === start) closeWholeLine(log); else showWholeLine(log, start);
}

// Copies the open line's text: the clipboard interface where the page
// may use it, else the selected text of the panel.
export function copyWholeLine(button) {
  var log = state.currentLog, line = log && log.openLine !== null ? drawnLine(log, log.openLine) : null;
  if (!line) return;
  function copied(ok) {
    $(button).find(".tw-line-copy-text").text(ok ? " Copied" : " Select and copy by hand");
  }
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(line.v).then(function () { copied(true); }, function () { copied(copySelected(button)); });
  } else {
    copied(copySelected(button));
  }
}

export function copySelected(button) {
  var full = $(button).closest(".tw-line-panel-box").find(".tw-line-text")[0];
  if (!full || !window.getSelection) return false;
  var range = document.createRange();
  range.selectNodeContents(full);
  var selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  try { return document.execCommand("copy"); } catch (e) { return false; }
}

// Writes a row's text as text nodes, with the ranges [start, end, ...]
// marked as search hits. Spaces show as non-breaking spaces; an empty line
// is a line break.
// keepSpaces leaves spaces as they are (a whole line's panel wraps at them).
export function fillCell(cell, value, ranges, keepSpaces) {
  while (cell.firstChild) cell.removeChild(cell.firstChild);
  if (value.length === 0) {
    cell.appendChild(document.createElement("br"));
    return;
  }
  var shown = keepSpaces ? value : value.replace(/ /g, "\u00a0");
  if (!ranges || !ranges.length) {
    cell.appendChild(document.createTextNode(shown));
    return;
  }
  var at = 0;
  for (var i = 0; i + 1 < ranges.length; i += 2) {
    var start = ranges[i], end = ranges[i + 1];
    if (start < at || end <= start) continue;
    if (start > at) cell.appendChild(document.createTextNode(shown.substring(at, start)));
    var mark = document.createElement("mark");
    mark.className = "tw-hit";
    mark.textContent = shown.substring(start, end);
    cell.appendChild(mark);
    at = end;
  }
  if (at < shown.length) cell.appendChild(document.createTextNode(shown.substring(at)));
}

// Plain text is highlighted here at once: a literal pattern runs in linear
// time. Regular expressions are the user's own and may backtrack without
// end, so they run in a worker with a deadline (highlightRegex).
