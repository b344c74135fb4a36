import { SCREEN_MARGIN_PX } from "./constants.js";
import { repaint } from "./navigation.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Geometry

// Rows of text that fit the log area and characters that fit one row,
// measured on the hidden calibration row with the log view laid out.
export function measureScreen() {
  var $body = $(document.body), wasNoLog = $body.hasClass("tw-no-log");
  $body.removeClass("tw-no-log");
  var $cal = $("#calibrationTab");
  var cell = $cal.find("td.tw-text")[0], glyph = $cal.find("td.tw-text span")[0];
  if (!state.rowHeight) state.rowHeight = $cal.find("tr")[0].getBoundingClientRect().height || 18;
  if (!state.charWidth) state.charWidth = glyph.getBoundingClientRect().width || 8;
  var available = window.innerHeight - $("#topBar").outerHeight(true) - $("#toolBar").outerHeight(true) -
    $("#logTabs").outerHeight(true) - $("#footer").outerHeight(true) - SCREEN_MARGIN_PX;
  state.linesHeight = Math.max(1, Math.floor(available / state.rowHeight));
  var style = window.getComputedStyle(cell);
  var cellWidth = cell.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  state.linesWidth = Math.max(1, Math.floor(cellWidth / state.charWidth));
  state.tabRowHeight = $("#logTabs").outerHeight(true);
  $("#logArea").css("height", state.linesHeight * state.rowHeight + "px");
  $("#sliderBox .slider-vertical").css("height", Math.max(40, state.linesHeight * state.rowHeight - 16) + "px");
  if (wasNoLog) $body.addClass("tw-no-log");
}

export function repaintAll() {
  state.openLogs.forEach(function (log) { log.needsRepaint = true; });
  if (state.currentLog) repaint(state.currentLog);
}

export function onTabRowChanged() {
  if ($("#logTabs").outerHeight(true) !== state.tabRowHeight) {
    measureScreen();
    repaintAll();
  }
}
