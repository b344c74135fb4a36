import { clearBookmarks, goToBookmark, toggleBookmark } from "./bookmarks.js";
import { RESIZE_DEBOUNCE_MS, REST, SERVICE_LOG_LABEL, SLIDER_DEBOUNCE_MS, SLIDER_MAX, WHEEL_DELTA } from "./constants.js";
import { cancelDownload, exportLink, refetchLog, renderNotice, retryLog } from "./downloads.js";
import { startFollow, stopFollow } from "./follow.js";
import { restoreFromFragment } from "./fragment.js";
import { measureScreen, repaintAll } from "./geometry.js";
import { LogDescriptor } from "./log_sources.js";
import { firstPage, lastPage, nextLines, nextPage, previousLines, previousPage, sliderJump } from "./navigation.js";
import { loadRecentFiles } from "./recent_files.js";
import { applySearch, onSearchEnter, repeatSearch, resetSearch, searchNext, searchPrevious, toggleSearchOption, updateSearchBar } from "./search.js";
import { applySettings, isSettingsDialogOpen } from "./settings_dialog.js";
import { initSources } from "./sources_start.js";
import { closeAllTabs, showNewFileTab } from "./tabs.js";
import { debounce, restFailure } from "./util.js";
import { closeWholeLine, copyWholeLine, toggleWholeLine } from "./whole_line.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Start-up

export function isEditable(target) {
  return $(target).is("input, textarea, select, [contenteditable=true]");
}

export function onKeyDown(e) {
  if (isSettingsDialogOpen()) return;
  var ctrl = e.ctrlKey || e.metaKey, key = e.key;
  if (ctrl && (key === "f" || key === "F")) {
    e.preventDefault();
    $("#searchText").trigger("focus").trigger("select");
    return;
  }
  if ((ctrl && (key === "g" || key === "G")) || key === "F3") {
    e.preventDefault();
    if (e.shiftKey) { if (state.currentLog && state.currentLog.searchText) searchPrevious(); } else repeatSearch();
    return;
  }
  var inSearch = e.target && e.target.id === "searchText";
  if (inSearch && (e.shiftKey || ctrl || key === "Home" || key === "End")) return;
  if (!inSearch && isEditable(e.target)) return;
  if (!inSearch && key === "?" && !ctrl && !e.altKey) {
    e.preventDefault();
    openHelp();
    return;
  }
  if (!inSearch && key === "Escape" && state.currentLog && state.currentLog.openLine !== null) {
    closeWholeLine(state.currentLog);
    return;
  }
  // Inside a whole line's panel the keys scroll its text.
  if ($(e.target).closest(".tw-line-panel").length) return;
  if ($(e.target).closest(".dropdown-menu, [data-toggle=dropdown], .modal").length) return;
  var action = {
    PageDown: nextPage, PageUp: previousPage,
    ArrowDown: function () { nextLines(1); }, ArrowUp: function () { previousLines(1); },
    Home: firstPage, End: lastPage
  }[key];
  if (!action || !state.currentLog) return;
  e.preventDefault();
  action();
}

// The help page opens beside the dashboard, which keeps its tabs.
export function openHelp() {
  var link = document.getElementById("helpLink");
  window.open(link ? link.href : "/tarnwick/help", "_blank", "noopener");
}

export function onWheel(e) {
  if (!state.currentLog || $(document.body).hasClass("tw-no-log")) return;
  // A whole line's panel scrolls its own text.
  if ($(e.target).closest(".tw-line-full").length) return;
  var delta = e.originalEvent.deltaY;
  if (!delta) return;
  e.preventDefault();
  if (delta > 0) nextLines(WHEEL_DELTA); else previousLines(WHEEL_DELTA);
}

export function registerLogViewHandlers() {
  $(window).on("resize", debounce(function () {
    measureScreen();
    repaintAll();
  }, RESIZE_DEBOUNCE_MS));
  $(document).on("keydown", onKeyDown);
  $("#logArea").on("wheel", onWheel);
  $("#firstPage").on("click", firstPage);
  $("#prevPage").on("click", previousPage);
  $("#nextPage").on("click", nextPage);
  $("#lastPage").on("click", lastPage);
  $("#follow").on("click", function () {
    if (state.currentLog && state.currentLog.tailWS) stopFollow(state.currentLog); else startFollow(state.currentLog);
  });
  $("#refetchLog").on("click", function () { refetchLog(state.currentLog); });
  $("#logNotice").on("click", "#noticeRetry", function () { retryLog(state.currentLog); });
  // Hidden, the reason stays in the tab's mark and tooltip.
  $("#logNotice").on("click", "#noticeHide", function () {
    if (state.currentLog && state.currentLog.problem) state.currentLog.problem.hidden = true;
    renderNotice();
  });
  $("#logNotice").on("click", "#downloadCancel", function () { cancelDownload(state.currentLog); });
  $("#logNotice").on("click", "#followAgain", function () { startFollow(state.currentLog); });
  $("#logNotice").on("click", "#followNoticeHide", function () {
    if (state.currentLog) state.currentLog.followErrorHidden = true;
    renderNotice();
  });
  $("#exportLog").on("click", function (e) {
    var href = exportLink();
    if (!href) { e.preventDefault(); return; }
    this.setAttribute("href", href);
  });
  $("#searchText").on("keydown", function (e) {
    if (e.key === "Enter") { e.preventDefault(); onSearchEnter(e.shiftKey); }
    if (e.key === "Escape") { e.preventDefault(); resetSearch(); }
  });
  $("#searchBar").on("submit", function (e) { e.preventDefault(); });
  $("#searchApply").on("click", applySearch);
  $("#searchNext").on("click", searchNext);
  $("#searchPrev").on("click", searchPrevious);
  $("#searchReset").on("click", resetSearch);
  $("#searchMatchCase").on("click", function () { toggleSearchOption("searchMatchCase", $(this)); });
  $("#searchRegex").on("click", function () { toggleSearchOption("searchRegex", $(this)); });
  $("#searchWholeWord").on("click", function () { toggleSearchOption("searchWholeWord", $(this)); });
  $("#searchText").on("input", function () {
    var log = state.currentLog;
    if (log && log.searchError) { log.searchError = ""; updateSearchBar(); }
  });
  // The gutter bookmarks its line; the text is left to select and copy
  // as on any page.
  $("#logView").on("click", "tr.tw-row[data-s] td.tw-gutter", function () {
    if (state.currentLog) toggleBookmark(state.currentLog, Number($(this).parent().attr("data-s")));
  });
  $("#logView").on("click", "tr.tw-row[data-s] .tw-cut-mark", function (e) {
    e.preventDefault();
    toggleWholeLine(Number($(this).closest("tr").attr("data-s")));
  });
  $("#logView").on("click", ".tw-line-close", function () { closeWholeLine(state.currentLog); });
  $("#logView").on("click", ".tw-line-copy", function () { copyWholeLine(this); });
  $("#bookmarkItems").on("click", "a", function (e) {
    e.preventDefault();
    goToBookmark(Number(this.getAttribute("data-s")));
  });
  $("#bookmarksMenu").on("click", function (e) {
    if ($(this).hasClass("disabled")) { e.preventDefault(); e.stopPropagation(); }
  });
  $("#clearBookmarks").on("click", function (e) { e.preventDefault(); clearBookmarks(); });
  $("#closeAllTabs").on("click", function (e) { e.preventDefault(); closeAllTabs(); });
  $("#newFileTabLink").on("click", function (e) { e.preventDefault(); showNewFileTab(); });
  $("#openNewFile").on("click", function (e) {
    e.preventDefault();
    if (!$(this).hasClass("disabled")) showNewFileTab();
  });
}

export function buildSlider() {
  state.slider = $("#positionSlider").slider({
    orientation: "vertical", min: 0, max: SLIDER_MAX, step: 1, value: 0, tooltip: "hide"
  });
  // While the handle is dragged a jump waits for a pause in the moves;
  // letting go (or a key, or a click on the track) jumps at once.
  var dragging = false, timer = null, sent = null;
  function jump(value) {
    clearTimeout(timer);
    timer = null;
    if (value === sent) return;
    sent = value;
    sliderJump(value);
  }
  state.slider.on("slideStart", function () { dragging = true; sent = null; });
  state.slider.on("change", function (event) {
    if (!dragging) return;
    var value = event && event.value && typeof event.value === "object" ? event.value.newValue : state.slider.slider("getValue");
    clearTimeout(timer);
    timer = setTimeout(function () { jump(value); }, SLIDER_DEBOUNCE_MS);
  });
  state.slider.on("slideStop", function (event) {
    dragging = false;
    jump(typeof event.value === "number" ? event.value : state.slider.slider("getValue"));
  });
  $("#sliderBox .slider-handle").attr({ "aria-label": "Position in the file", title: "Position in the file" });
}

export function loadSettings() {
  $.ajax({ url: REST + "settings", method: "GET", dataType: "json" }).done(function (answer) {
    if (answer && answer.ok === true) {
      applySettings(answer);
      restoreFromFragment();
      loadRecentFiles($.isArray(state.curr.recentFiles) ? state.curr.recentFiles : []);
    } else {
      state.fragmentRestored = true;
      showNewFileTab();
    }
    document.body.setAttribute("data-ready", "true");
  }).fail(function (xhr) {
    if (restFailure(xhr)) return;
    state.fragmentRestored = true;
    showNewFileTab();
    document.body.setAttribute("data-ready", "true");
  });
}

export function start() {
  if (state.curr.p !== "dashb") return;
  state.serviceLog = new LogDescriptor({ id: "log", proto: "virtual", path: SERVICE_LOG_LABEL });
  if (state.curr.hostname) $("#hostName").text(state.curr.hostname);
  buildSlider();
  $("#logTabs .tw-log-tab-item").remove();
  measureScreen();
  showNewFileTab();
  registerLogViewHandlers();
  initSources();
  loadSettings();
}
