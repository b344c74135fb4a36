import { LOG_LEVEL_CLASSES } from "./constants.js";
import { highlightRegex, plainMatcher } from "./highlight.js";
import { placePage } from "./page_placement.js";
import { cutMark, fillCell, missingBytes, showWholeLine } from "./whole_line.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Places a page into the log area's rows (see placePage).
export function drawPage(log, lines, action, from) {
  var placed = placePage(log.lines, lines, action, from, state.linesHeight, state.linesWidth);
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
