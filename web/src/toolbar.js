import { SERVICE_LOG_LABEL, SLIDER_MAX } from "./constants.js";
import { canRefetch, isDownloaded } from "./downloads.js";
import { placeOf } from "./log_sources.js";
import { updateSearchBar } from "./search.js";
import { sizeText } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Tool bar, footer and slider

export function updateBusy() {
  var busy = state.currentLog !== null && state.currentLog.currentGetLinesRequest !== null;
  $("#footerBusy").toggleClass("active", busy);
}

export function setIcon($button, icon) {
  $button.empty().append($("<i>").addClass("fas " + icon).attr("aria-hidden", "true"));
}

export function updateToolbar() {
  var log = state.currentLog;
  var usable = log !== null && log.loaded;
  var following = usable && log.tailWS !== null;
  var moves = usable && !following;
  $("#firstPage, #prevPage, #nextPage, #lastPage").prop("disabled", !moves);
  var $follow = $("#follow");
  $follow.prop("disabled", !(usable && log.supportsTail));
  var label = following ? "Pause" : "Follow";
  if ($follow.attr("aria-label") !== label) {
    $follow.attr({ "aria-label": label, title: label }).toggleClass("active", following);
    setIcon($follow, following ? "fa-pause" : "fa-play");
  }
  $("#followStatus").toggleClass("active", following);
  $("#toolBar").toggleClass("tw-dimmed", log === null).toggleClass("tw-following", following);
  $("#searchBar input, #searchBar button").prop("disabled", !usable || following);
  $("#refetchLog").toggleClass("d-none", !(log && isDownloaded(log))).prop("disabled", !canRefetch(log));
  var exportable = usable && !log.logDescriptor.isVirtual();
  $("#exportLog").toggleClass("disabled", !exportable).attr("aria-disabled", String(!exportable));
  $("#openNewFile").toggleClass("disabled", log === null);
  $("#bookmarksMenu").toggleClass("disabled", !usable || following);
  if (state.slider && state.sliderEnabled !== moves) {
    state.sliderEnabled = moves;
    state.slider.slider(moves ? "enable" : "disable");
  }
  if (usable && !following) updateSearchBar();
}

export function updateFooter() {
  var log = state.currentLog;
  if (!log) return;
  var sizeLabel;
  if (!log.loaded) {
    sizeLabel = log.downloadPercent >= 0 ? "Loading " + log.downloadPercent + "% ..." : "Loading...";
  } else {
    sizeLabel = log.size === 0 ? "EMPTY" : sizeText(log.size);
  }
  $("#footerSize").text(sizeLabel);
  var d = log.logDescriptor;
  var path = d.isVirtual() ? SERVICE_LOG_LABEL : placeOf(d, log.filePath);
  $("#footerPath").text(path).attr("title", path);
  var drive = /^[A-Za-z]:/.test(log.filePath) ? log.filePath.substring(0, 2).toUpperCase() : "";
  $("#footerBadge").text(d.isLocal() && drive ? drive : d.protoText);
}

export function sliderPosition(log) {
  if (!log.lines.length || log.lines[0].s === 0 || !log.size) return 0;
  var last = log.lines[log.lines.length - 1].e;
  return Math.max(0, Math.min(SLIDER_MAX, Math.floor(last / log.size * SLIDER_MAX)));
}

// The slider lays itself out when its value is set: only when it moved.
export function updateSlider() {
  if (!state.slider || !state.currentLog) return;
  var value = sliderPosition(state.currentLog);
  if (value !== state.slider.slider("getValue")) state.slider.slider("setValue", value, false, false);
}
