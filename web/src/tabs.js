import { drawBookmarksMenu } from "./bookmarks.js";
import { SERVICE_LOG_LABEL } from "./constants.js";
import { renderNotice } from "./downloads.js";
import { renderLog } from "./draw.js";
import { stopFollow } from "./follow.js";
import { pushFragment } from "./fragment.js";
import { onTabRowChanged } from "./geometry.js";
import { abortLinesRequest } from "./lines.js";
import { isCurrent, isOpen } from "./log_files.js";
import { placeOf } from "./log_sources.js";
import { repaint } from "./navigation.js";
import { updateSearchBar } from "./search.js";
import { drawSourceList } from "./source_list.js";
import { updateBusy, updateFooter, updateSlider, updateToolbar } from "./toolbar.js";
import { fileNameOf } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Tabs and the address fragment

export function tabLabelOf(log) {
  if (log.logDescriptor.isVirtual()) return SERVICE_LOG_LABEL;
  return fileNameOf(log.filePath) || log.filePath;
}

export function addTab(log) {
  var $item = $("<li class=\"nav-item tw-log-tab-item\">").attr("id", log.tabId);
  var d = log.logDescriptor;
  var $link = $("<a class=\"nav-link\" href=\"#\" role=\"tab\">")
    .attr({ "data-hash": log.hash, title: d.isVirtual() ? SERVICE_LOG_LABEL : placeOf(d, log.filePath) })
    .append($("<span class=\"tw-tab-state\" aria-hidden=\"true\">"), $("<span class=\"tw-tab-label\">").text(tabLabelOf(log)));
  if (d.isRemote() && d.server) $link.append($("<span class=\"tw-tab-host\">").text(d.server));
  var $close = $("<button type=\"button\" class=\"tw-tab-close\" aria-label=\"Close tab\" title=\"Close tab\">")
    .append($("<span aria-hidden=\"true\">").text("\u00d7"));
  $item.append($link, $close);
  if (log.logDescriptor.isVirtual()) {
    $link.prepend($("<i class=\"fas fa-exclamation-circle tw-tab-icon\" aria-hidden=\"true\">"));
    $("#logTabs").prepend($item);
  } else {
    $item.insertBefore($("#logTabs .tw-new-tab-item"));
  }
  $link.on("click", function (e) { e.preventDefault(); showTab(log); });
  $close.on("click", function (e) { e.preventDefault(); e.stopPropagation(); closeLog(log); });
  onTabRowChanged();
}

export function showTab(log) {
  if (!isOpen(log)) return;
  state.currentLog = log;
  $("#logTabs .nav-link").removeClass("active").attr("aria-selected", "false");
  $("#" + log.tabId + " .nav-link").addClass("active").attr("aria-selected", "true");
  $(document.body).removeClass("tw-no-log");
  $("#searchText").val(log.searchText);
  drawBookmarksMenu();
  renderLog(log);
  if (log.needsRepaint) repaint(log);
  updateToolbar();
  updateSearchBar();
  updateFooter();
  updateSlider();
  updateBusy();
  renderNotice();
  pushFragment();
}

export function showNewFileTab() {
  state.currentLog = null;
  $("#logTabs .nav-link").removeClass("active").attr("aria-selected", "false");
  $("#newFileTabLink").addClass("active").attr("aria-selected", "true");
  $(document.body).addClass("tw-no-log");
  drawBookmarksMenu();
  updateToolbar();
  updateSearchBar();
  updateBusy();
  renderNotice();
  drawSourceList();
  pushFragment();
}

// Ends everything a log has running and takes away its tab.
export function removeLog(log) {
  stopFollow(log);
  if (log.fetchWS) { var fetch = log.fetchWS; log.fetchWS = null; fetch.disconnect(); }
  abortLinesRequest(log);
  state.openLogs.splice(state.openLogs.indexOf(log), 1);
  $("#" + log.tabId).remove();
  if (isCurrent(log)) state.currentLog = null;
}

export function closeLog(log) {
  if (!isOpen(log)) return;
  removeLog(log);
  showNewFileTab();
  onTabRowChanged();
}

export function closeAllTabs() {
  state.openLogs.slice().forEach(removeLog);
  showNewFileTab();
  onTabRowChanged();
}
