import { BOOKMARKS_KEY_PREFIX, BOOKMARK_TEXT_CHARS, MAX_MARKERS } from "./constants.js";
import { getLines, validLine } from "./lines.js";
import { canMove } from "./navigation.js";
import { text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Bookmarks

export function toggleBookmark(log, start) {
  var line = null;
  for (var i = 0; i < log.lines.length; i++) if (log.lines[i].s === start) line = log.lines[i];
  if (!line) return;
  if (log.lineMarkersTable[start]) {
    delete log.lineMarkersTable[start];
    log.lineMarkers = log.lineMarkers.filter(function (m) { return m.s !== start; });
  } else {
    log.lineMarkers.push(line);
    log.lineMarkersTable[start] = line;
    while (log.lineMarkers.length > MAX_MARKERS) delete log.lineMarkersTable[log.lineMarkers.shift().s];
  }
  saveBookmarks(log);
  $("#logView tr.tw-row[data-s]").each(function () {
    $(this).toggleClass("tw-marked", !!log.lineMarkersTable[this.getAttribute("data-s")]);
  });
  drawBookmarksMenu();
}

// Bookmarks are kept in this browser, per log (source id and file), so a
// reload or a tab opened again finds them. What is stored is read back as
// untrusted: anything that is not a line record is dropped.
export function bookmarksKey(log) {
  return BOOKMARKS_KEY_PREFIX + log.hash;
}

export function loadBookmarks(log) {
  var stored;
  try {
    stored = JSON.parse(window.localStorage.getItem(bookmarksKey(log)) || "[]");
  } catch (e) {
    return;
  }
  if (!$.isArray(stored)) return;
  stored.filter(validLine).slice(-MAX_MARKERS).forEach(function (line) {
    if (log.lineMarkersTable[line.s]) return;
    var kept = { v: text(line.v).substring(0, BOOKMARK_TEXT_CHARS), l: text(line.l), s: line.s, e: line.e };
    log.lineMarkers.push(kept);
    log.lineMarkersTable[kept.s] = kept;
  });
}

export function saveBookmarks(log) {
  try {
    if (!log.lineMarkers.length) { window.localStorage.removeItem(bookmarksKey(log)); return; }
    window.localStorage.setItem(bookmarksKey(log), JSON.stringify(log.lineMarkers.map(function (line) {
      return { v: line.v.substring(0, BOOKMARK_TEXT_CHARS), l: line.l, s: line.s, e: line.e };
    })));
  } catch (e) {
    /* storage full or switched off: the bookmarks last as long as the page */
  }
}

export function drawBookmarksMenu() {
  var log = state.currentLog, $items = $("#bookmarkItems").empty();
  var markers = log ? log.lineMarkers : [];
  markers.forEach(function (line, i) {
    var preview = line.v.length > 60 ? line.v.substring(0, 60) + "\u2026" : line.v;
    $("<a class=\"dropdown-item tw-bookmark-item\" href=\"#\">")
      .attr("data-s", line.s)
      .append($("<span class=\"tw-bookmark-name\">").text("Bookmark #" + (i + 1)))
      .append($("<span class=\"tw-bookmark-preview\">").text(preview))
      .appendTo($items);
  });
  $("#noBookmarks").toggle(markers.length === 0);
  $("#clearBookmarks").toggleClass("disabled", markers.length === 0);
}

export function goToBookmark(start) {
  if (canMove(state.currentLog)) getLines(state.currentLog, start, "forward");
}

export function clearBookmarks() {
  var log = state.currentLog;
  if (!log) return;
  log.lineMarkers = [];
  log.lineMarkersTable = {};
  saveBookmarks(log);
  $("#logView tr.tw-marked").removeClass("tw-marked");
  drawBookmarksMenu();
}
