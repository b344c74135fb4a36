import { REST } from "./constants.js";
import { findDescriptor, placeOf } from "./log_sources.js";
import { openFile } from "./opening.js";
import { RECENT_PATH_CHARS, tailOf } from "./source_common.js";
import { fileNameOf, postForm, restFailure, text, writeFailed } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Recent files

export function RecentFile(descriptor, path, time) {
  this.path = path;
  this.id = descriptor.id;
  this.descriptor = descriptor;
  this.key = this.id + "|" + path;
  this.time = time;
  this.seq = ++state.recentSeq;
}

export function loadRecentFiles(list) {
  state.recentFiles = [];
  ($.isArray(list) ? list : []).forEach(function (obj) {
    if (!obj || typeof obj !== "object") return;
    var d = findDescriptor(text(obj.id)), path = text(obj.path);
    if (!d || d.isVirtual() || !path) return;
    var seconds = Number(obj.time);
    state.recentFiles.push(new RecentFile(d, path, isFinite(seconds) && seconds > 0 ? seconds * 1000 : Date.now()));
  });
  trimRecentFiles();
  drawRecentFiles();
}

// After the settings change, entries follow their sources; those of a
// removed source go.
export function resolveRecentFiles() {
  state.recentFiles = state.recentFiles.filter(function (r) {
    r.descriptor = findDescriptor(r.id);
    return r.descriptor !== null;
  });
  drawRecentFiles();
}

export function addRecentFile(log) {
  var d = log.logDescriptor;
  if (!d || d.isVirtual()) return;
  var path = log.filePath, key = d.id + "|" + path, now = Date.now();
  var match = null;
  state.recentFiles.some(function (r) {
    if (r.key === key || (d.isLocal() && r.descriptor.isLocal() && r.path === path)) { match = r; return true; }
    return false;
  });
  if (match) {
    match.time = now;
    match.seq = ++state.recentSeq;
  } else {
    state.recentFiles.push(new RecentFile(d, path, now));
  }
  trimRecentFiles();
  drawRecentFiles();
}

export function byTime(a, b) {
  return a.time - b.time || a.seq - b.seq;
}

export function trimRecentFiles() {
  if (state.recentFiles.length <= state.facts.maxRecentFiles) return;
  state.recentFiles.sort(byTime);
  state.recentFiles.splice(0, state.recentFiles.length - state.facts.maxRecentFiles);
}

export function openRecentFile(r) {
  var d = findDescriptor(r.id);
  if (!d) return;
  openFile(d, r.path === d.path ? "" : fileNameOf(r.path));
}

// Newest first.
export function drawRecentFiles() {
  var $box = $("#recentFiles").empty();
  var list = state.recentFiles.slice().sort(byTime).reverse();
  list.forEach(function (r) {
    var where = r.descriptor.isRemote() ? r.descriptor.protoText + " " + r.descriptor.server + ": " : "";
    var shown = tailOf(placeOf(r.descriptor, r.path), RECENT_PATH_CHARS), name = fileNameOf(shown);
    $("<a class=\"dropdown-item tw-recent-item\" href=\"#\">")
      .append($("<span class=\"tw-recent-folder\">").text(shown.substring(0, shown.length - name.length)),
        $("<span class=\"tw-recent-name\">").text(name))
      .attr("title", where + r.path)
      .on("click", function (e) {
        e.preventDefault();
        openRecentFile(r);
      })
      .appendTo($box);
  });
  if (!list.length) $("<span class=\"dropdown-item-text tw-no-recent\">").text("No recent files").appendTo($box);
  $("#clearRecentFiles").toggleClass("disabled", !list.length).attr("aria-disabled", String(!list.length));
}

export function clearRecentFiles() {
  var kept = state.recentFiles;
  state.recentFiles = [];
  drawRecentFiles();
  postForm(REST + "clearRecentFiles", {}).done(function (answer) {
    if (!writeFailed(answer)) return;
    state.recentFiles = kept;
    drawRecentFiles();
  }).fail(function (xhr) { restFailure(xhr); });
}
