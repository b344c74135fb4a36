import { REST } from "./constants.js";
import { showErrorTab } from "./downloads.js";
import { findDescriptor, placeOf } from "./log_sources.js";
import { openFile } from "./opening.js";
import { openSettingsDialog } from "./settings_dialog.js";
import { LISTING_REDRAW_MS, LISTING_RETRY_MS, SERVICE_LOG_FOLDER, SHORT_PATH_CHARS, classicViewShown, faIcon, hasSources, picture, tailOf } from "./source_common.js";
import { fileNameOf, postForm, restFailure, text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Source list

export function hostLineOf(d) {
  if (d.isLocal() || d.isVirtual()) return text(state.curr.hostname);
  var scheme = d.proto === "http" ? d.scheme : d.proto;
  return scheme + "://" + d.server;
}

export function pathLineOf(d) {
  return d.isVirtual() ? SERVICE_LOG_FOLDER : d.path;
}

export function folderOf(d) {
  return d.isVirtual() ? SERVICE_LOG_FOLDER : (d.basePath || d.path);
}

// Folders show a folder (remote ones with the network mark, an empty one
// dimmed); a single file shows a log, remote ones the globe; the service
// log has its own picture.
export function sourcePictureOf(d) {
  if (d.isVirtual()) return { name: "fi2.svg", dim: false, label: "Service log" };
  var single = !d.isMultiple() || d.files.length === 1;
  if (single) return { name: d.isLocal() ? "log101.svg" : "logonet.svg", dim: false, label: "File" };
  return { name: d.isLocal() ? "clafol.svg" : "folnet.svg", dim: d.files.length === 0, label: "Folder" };
}

export function openLink(d, file, label, tooltip) {
  return $("<a href=\"#\" class=\"tw-open\">").text(label).attr("title", tooltip).on("click", function (e) {
    e.preventDefault();
    e.stopPropagation();
    openFile(d, file);
  });
}

// The file part of an item: the link of a single file, "No files found",
// the one file of a folder, or a drop-down of its files.
export function sourceFilesControl(d) {
  if (!d.isMultiple()) return openLink(d, "", fileNameOf(d.path) || d.path, folderOf(d));
  if (d.files.length === 0) {
    var note = !d.listed ? "Listing files..." : d.listFailed ? "Could not list files" : "No files found";
    return $("<span class=\"tw-no-files\">").text(note);
  }
  if (d.files.length === 1) return openLink(d, d.files[0], d.files[0], folderOf(d));
  var $select = $("<select class=\"custom-select custom-select-sm tw-files\">")
    .attr({ "aria-label": "Open a file of " + d.path, title: d.path });
  $("<option value=\"\" disabled selected>").text(d.files.length + " files").appendTo($select);
  d.files.forEach(function (name) {
    $("<option>").val(name).text(name).appendTo($select);
  });
  $select.on("click", function (e) { e.stopPropagation(); });
  $select.on("change", function () {
    var name = this.value;
    this.selectedIndex = 0;
    if (name) openFile(d, name);
  });
  return $select;
}

export function refreshControl(d) {
  var $button = $("<button type=\"button\" class=\"btn btn-link btn-sm tw-refresh\">")
    .attr({ "aria-label": "Refresh", title: "Refresh" })
    .prop("disabled", d.listingFiles)
    .append(faIcon("fas fa-sync-alt" + (d.listingFiles ? " fa-spin" : "")));
  $button.on("click", function (e) {
    e.preventDefault();
    e.stopPropagation();
    refreshSource(d);
  });
  return $button;
}

export function newBadge(d) {
  return d.isNew ? $("<span class=\"badge badge-pill tw-new-badge\">").text("New") : null;
}

export function sourceCard(d) {
  var multi = d.isMultiple(), pic = sourcePictureOf(d);
  var $card = $("<div class=\"card tw-source tw-source-card\">").attr("data-id", d.id)
    .toggleClass("tw-new", d.isNew).toggleClass("tw-listing", d.listingFiles).toggleClass("tw-service-log", d.isVirtual())
    .attr("aria-busy", String(d.listingFiles));
  var $pic = picture(pic.name, 32, "tw-source-pic").toggleClass("tw-dim", pic.dim);
  var opensAll = !multi || d.files.length === 1;
  if (opensAll) {
    // The picture opens the file too; the link beside it is the one keyboards use.
    $pic = $("<a href=\"#\" class=\"tw-pic-link\" tabindex=\"-1\" aria-hidden=\"true\">").append($pic).on("click", function (e) {
      e.preventDefault();
      openFile(d, multi ? d.files[0] : "");
    });
  }
  var $host = $("<div class=\"tw-card-host\">").text(hostLineOf(d)).attr("title", hostLineOf(d));
  var $head = $("<div class=\"tw-card-head\">").append($host, newBadge(d));
  if (multi) $head.append(refreshControl(d));
  var $main = $("<div class=\"tw-card-main\">");
  if (multi && d.files.length > 1) {
    $main.append($("<div class=\"tw-card-path tw-card-short-path\">").text(tailOf(d.path, SHORT_PATH_CHARS)).attr("title", d.path));
  }
  $main.append($("<div class=\"tw-card-file\">").append(sourceFilesControl(d)));
  if (!(multi && d.files.length > 1)) {
    $main.append($("<div class=\"tw-card-path\">").text(pathLineOf(d)).attr("title", pathLineOf(d)));
  }
  var $body = $("<div class=\"card-body\">").append($("<div class=\"tw-card-pic\">").append($pic),
    $("<div class=\"tw-card-text\">").append($head, $main));
  return $card.append($body);
}

export function sourceTableRow(d) {
  var multi = d.isMultiple(), pic = sourcePictureOf(d);
  var $row = $("<tr class=\"tw-source\">").attr("data-id", d.id)
    .toggleClass("tw-new", d.isNew).toggleClass("tw-listing", d.listingFiles).toggleClass("tw-service-log", d.isVirtual())
    .attr("aria-busy", String(d.listingFiles));
  var $server = $("<td class=\"tw-col-server\">")
    .append($("<span class=\"tw-server-name\">").text(d.server || d.protoText.toUpperCase()));
  if (multi) $server.append(refreshControl(d));
  $row.append(
    $("<td class=\"tw-col-pic\">").append(picture(pic.name, 20, "tw-source-pic").toggleClass("tw-dim", pic.dim).attr("title", pic.label)),
    $("<td class=\"tw-col-file\">").append(sourceFilesControl(d), newBadge(d),
      $("<div class=\"tw-row-path\">").text(placeOf(d, pathLineOf(d)))),
    $("<td class=\"tw-col-path\">").text(placeOf(d, pathLineOf(d))),
    $server);
  if (!multi) {
    $row.addClass("tw-clickable").on("click", function () { openFile(d, ""); });
  }
  return $row;
}

export function welcomeCard() {
  var $button = $("<button type=\"button\" class=\"btn btn-primary\" id=\"welcomeAddFiles\">")
    .append(faIcon("fas fa-plus"), " Add Log Files")
    .on("click", function () { openSettingsDialog("files"); });
  return $("<div class=\"card tw-welcome\" id=\"welcomeCard\">").append($("<div class=\"card-body\">").append(
    picture("logoinspect.svg", 56, "tw-welcome-logo"),
    $("<h2 class=\"tw-welcome-title\">").text("Welcome to Tarnwick"),
    $("<p class=\"tw-welcome-text\">").text("Tell Tarnwick which logs to read: files and folders on this machine, " +
      "or files on FTP, SSH and HTTP servers. They are listed here, one click from their first page."),
    $button));
}

export function drawSourceList() {
  var classic = classicViewShown(), any = hasSources();
  var $cards = $("#sourceCards").empty(), $table = $("#sourceTable").empty();
  $("#toggleClassicView").prop({ checked: classic, disabled: !any });
  $("#toggleClassicView").closest(".custom-switch").toggleClass("tw-disabled", !any);
  $("#newFileTab").toggleClass("tw-classic", classic).toggleClass("tw-empty", !any);
  if (!any) {
    $cards.append(welcomeCard());
    return;
  }
  var list = [state.serviceLog].concat(state.settings.logDescriptors);
  if (classic) {
    $table.append($("<thead>").append($("<tr>").append(
      $("<th scope=\"col\" class=\"tw-col-pic\">").append($("<span class=\"sr-only\">").text("Kind")),
      $("<th scope=\"col\" class=\"tw-col-file\">").text("File"),
      $("<th scope=\"col\" class=\"tw-col-path\">").text("Path"),
      $("<th scope=\"col\" class=\"tw-col-server\">").text("Server"))));
    var $body = $("<tbody>").appendTo($table);
    list.forEach(function (d) { $body.append(sourceTableRow(d)); });
  } else {
    list.forEach(function (d) { $cards.append(sourceCard(d)); });
  }
  list.forEach(function (d) {
    if (d.isMultiple() && !d.listed && !d.listingFiles) listSource(d, false);
  });
}

// Redraws the items of one source in place, keeping the keyboard focus on
// its refresh control when it was there.
export function redrawSource(descriptor) {
  var d = findDescriptor(descriptor.id);
  if (!d) return;
  $("#sourceCards .tw-source, #sourceTable .tw-source").each(function () {
    if (this.getAttribute("data-id") !== d.id) return;
    var hadFocus = $.contains(this, document.activeElement);
    var $new = this.tagName === "TR" ? sourceTableRow(d) : sourceCard(d);
    $(this).replaceWith($new);
    if (hadFocus) $new.find(".tw-refresh, .tw-open, select").first().trigger("focus");
  });
}

// Lists a folder or pattern source again. A listing that is not ready is
// asked for every second until it is; a remote one is shown at once, a
// local one after a second so that the refresh is seen.
export function refreshSource(d) {
  listSource(d, true);
}

// A listing the user asked for (byUser) starts afresh and shows the
// service log when it fails; the first listing of a remote folder, made
// when its item is first shown, takes what the server has and says on
// its item that it failed.
export function listSource(d, byUser) {
  if (d.listingFiles) return;
  d.listingFiles = true;
  redrawSource(d);
  askForListing(d, byUser ? "true" : "false", byUser);
}

export function askForListing(d, refresh, byUser) {
  postForm(REST + "listFiles", { id: d.id, refresh: refresh }).done(function (answer) {
    if (findDescriptor(d.id) !== d) return;
    if (!answer || answer.ok !== true) {
      d.listingFiles = false;
      d.listed = true;
      d.listFailed = true;
      redrawSource(d);
      if (byUser) showErrorTab();
      return;
    }
    if (answer.ready !== true) {
      setTimeout(function () {
        if (findDescriptor(d.id) === d) askForListing(d, "false", byUser);
      }, LISTING_RETRY_MS);
      return;
    }
    d.files = $.isArray(answer.files) ? answer.files.filter(function (f) { return typeof f === "string" && f; }) : [];
    d.listingFiles = false;
    d.listed = true;
    d.listFailed = false;
    if (d.isLocal() || d.isVirtual()) {
      setTimeout(function () { redrawSource(d); }, LISTING_REDRAW_MS);
    } else {
      redrawSource(d);
    }
  }).fail(function (xhr) {
    if (restFailure(xhr)) return;
    d.listingFiles = false;
    d.listed = true;
    d.listFailed = true;
    redrawSource(d);
  });
}
