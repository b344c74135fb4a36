import { LOG_LEVEL_CLASSES } from "./constants.js";
import { highlightRegex, plainMatcher } from "./highlight.js";
import { isSearchAction } from "./lines.js";
import { state } from "./state.js";
import { cutMark, fillCell, missingBytes, showWholeLine } from "./whole_line.js";

export function rowsOf(length) {
  return Math.max(1, Math.ceil(length / state.linesWidth));
}

// The text of a line that fits the rows left, cut without splitting a
// surrogate pair.
export function fitText(value, rowsLeft) {
  var max = state.linesWidth * rowsLeft;
  if (value.length <= max) return value;
  var code = value.charCodeAt(max - 1);
  if (code >= 0xd800 && code <= 0xdbff) max--;
  return value.substring(0, max);
}

// Places a page into exactly state.linesHeight screen rows. Forward pages are
// placed from the top, backward ones (and the end) from the bottom; rows
// still free are filled with lines already on screen that lie next to the
// page (kept from before the move), then with empty rows.
//
// A search answer starts with the line found, whichever way it searched:
// it is drawn from the top, so that line is on screen however the lines
// wrap, and like a jump it keeps nothing from before.
export function drawPage(log, lines, action, from) {
  var forward = !(action === "backward" || action === "end");
  var jump = action === "end" || action === "seek" || isSearchAction(action);
  var old = log.lines, extras = [], i;
  if (!jump && from !== undefined && from !== null && old.length) {
    if (forward) {
      for (i = 0; i < old.length && old[i].e < from; i++) extras.push(old[i]);
    } else {
      for (i = old.length - 1; i >= 0 && old[i].e > from; i--) { /* find the last line ending at or before from */ }
      if (i >= 0) extras = old.slice(i);
    }
  }
  // A line already on the new page is not an extra.
  if (lines.length) {
    var first = lines[0].s, last = lines[lines.length - 1].e;
    extras = extras.filter(function (line) { return line.e < first || line.s > last; });
  }
  var placed = [], used = 0, rows = state.linesHeight;
  function place(line, atEnd) {
    var left = rows - used;
    if (left <= 0) return false;
    var need = rowsOf(line.v.length);
    var shown = need >= left ? fitText(line.v, left) : line.v;
    var taken = Math.min(need, left);
    used += taken;
    var item = { line: line, text: shown, rows: taken, hidden: line.v.length - shown.length };
    if (atEnd) placed.push(item); else placed.unshift(item);
    return used < rows;
  }
  if (forward) {
    for (i = 0; i < lines.length && place(lines[i], true); i++) { /* placed */ }
    for (i = extras.length - 1; i >= 0 && used < rows; i--) place(extras[i], false);
  } else {
    for (i = lines.length - 1; i >= 0 && place(lines[i], false); i--) { /* placed */ }
    for (i = 0; i < extras.length && used < rows; i++) place(extras[i], true);
  }
  // Lines are kept in file order whatever side they were placed from.
  placed.sort(function (a, b) { return a.line.s - b.line.s; });
  log.drawn = placed;
  log.lines = placed.map(function (p) { return p.line; });
}

// Draws the current log's lines into the log view.
export function renderLog(log) {
  var body = document.createElement("tbody");
  var matcher = plainMatcher(log), regexJobs = [], usedRows = 0;
  for (var i = 0; i < log.drawn.length; i++) {
    usedRows += log.drawn[i].rows;
    var row = buildRow(log, log.drawn[i], matcher);
    if (log.searchText && log.searchRegex) regexJobs.push({ cell: row.lastChild.firstChild, text: log.drawn[i].text });
    body.appendChild(row);
  }
  for (var filler = Math.max(0, state.linesHeight - usedRows); filler > 0; filler--) {
    var empty = document.createElement("tr");
    empty.className = "tw-row tw-filler";
    empty.appendChild(document.createElement("td")).className = "tw-gutter";
    empty.appendChild(document.createElement("td")).className = "tw-text";
    body.appendChild(empty);
  }
  var table = document.getElementById("logView");
  table.replaceChild(body, table.tBodies[0]);
  var panelJob = log.openLine !== null ? showWholeLine(log, log.openLine, true) : null;
  if (panelJob) regexJobs.push(panelJob);
  if (regexJobs.length) highlightRegex(log, regexJobs);
}

export function buildRow(log, item, matcher) {
  var line = item.line;
  var row = document.createElement("tr");
  var classes = "tw-row";
  if (state.pref.colorLines && LOG_LEVEL_CLASSES[line.l]) classes += " " + LOG_LEVEL_CLASSES[line.l];
  if (log.lineMarkersTable[line.s]) classes += " tw-marked";
  if (log.searchText && line.s === log.searchHit) classes += " tw-found";
  var missing = missingBytes(line);
  if (item.hidden > 0 || missing > 0) classes += " tw-cut";
  row.className = classes;
  row.setAttribute("data-s", line.s);
  row.setAttribute("data-e", line.e);
  var gutter = row.appendChild(document.createElement("td"));
  gutter.className = "tw-gutter";
  if (line.l && line.l !== "I" && LOG_LEVEL_CLASSES[line.l]) {
    gutter.textContent = line.l;
    gutter.title = { D: "Debug", W: "Warning", E: "Error", F: "Fatal" }[line.l];
  }
  var cell = row.appendChild(document.createElement("td"));
  cell.className = "tw-text";
  var clip = cell.appendChild(document.createElement("div"));
  clip.className = "tw-clip";
  clip.style.maxHeight = item.rows * state.rowHeight + "px";
  fillCell(clip, item.text, matcher ? matcher(item.text) : null);
  if (item.hidden > 0 || missing > 0) cell.appendChild(cutMark(item.hidden, missing));
  return row;
}
