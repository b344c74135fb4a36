import { protocolNamed } from "./client_facts.js";
import { REST } from "./constants.js";
import { pushFragment } from "./fragment.js";
import { onTabRowChanged } from "./geometry.js";
import { isOpen } from "./log_files.js";
import { LogDescriptor } from "./log_sources.js";
import { resolveRecentFiles } from "./recent_files.js";
import { MAX_PORT_NUMBER, SAVED_CLOSE_MS, faIcon } from "./source_common.js";
import { drawSourceList } from "./source_list.js";
import { removeLog, showNewFileTab, tabLabelOf } from "./tabs.js";
import { postJson, restFailure, text, writeFailed } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Settings

// A remote folder keeps its listing across a save while it names the same
// place; a local one comes listed with the settings.
export function keepListings(before, after) {
  after.forEach(function (d) {
    if (!d.isRemote() || !d.isMultiple()) return;
    before.some(function (old) {
      if (old.id !== d.id || old.proto !== d.proto || old.server !== d.server || old.port !== d.port ||
          old.path !== d.path || old.user !== d.user || !old.listed) return false;
      d.files = old.files;
      d.listed = true;
      d.listFailed = old.listFailed;
      return true;
    });
  });
}

export function applySettings(answer) {
  var before = state.settings.logDescriptors;
  var logs = answer && answer.logs && $.isArray(answer.logs.descriptors) ? answer.logs.descriptors : [];
  state.settings = {
    login: {
      username: text(answer && answer.login && answer.login.username),
      pwd: !!(answer && answer.login && answer.login.pwd === true)
    },
    logDescriptors: logs.filter(function (obj) { return obj && typeof obj === "object"; })
      .map(function (obj) { return new LogDescriptor(obj); })
  };
  keepListings(before, state.settings.logDescriptors);
  drawSourceList();
  drawSourceRows();
  drawLoginPane();
  drawAccountMenu();
  resolveRecentFiles();
}

export function drawAccountMenu() {
  $("#userName").text(state.settings.login.username);
  $("#accountMenu").toggleClass("d-none", !state.settings.login.pwd);
}

export function isShown(selector) {
  return $(selector).hasClass("show");
}

export function isSettingsDialogOpen() {
  return isShown("#settingsDialog") || isShown("#folderDialog");
}

export function closeOpenDialog() {
  if (isShown("#folderDialog")) $("#folderDialog").modal("hide");
  if (isShown("#settingsDialog")) $("#settingsDialog").modal("hide");
}

export function openSettingsDialog(pane) {
  drawSourceRows();
  drawLoginPane();
  setSaveState("idle");
  warnOfRemoval([]);
  $(pane === "login" ? "#settingsLoginTab" : "#settingsFilesTab").tab("show");
  $("#settingsDialog").modal("show");
}

// The URL an HTTP source is edited as: its scheme, credentials, server, a
// port that is not the scheme's own, and the path.
export function httpUrlOf(d) {
  var url = d.scheme + "://";
  if (d.user) url += d.user + ":" + d.pwd + "@";
  url += d.server.indexOf(":") >= 0 ? "[" + d.server + "]" : d.server;
  var ownPort = d.scheme === "https" ? 443 : 80;
  if (d.port !== ownPort && d.port > 0 && d.port < 65535) url += ":" + d.port;
  return url + (d.path.charAt(0) === "/" ? d.path : "/" + d.path);
}

export function drawSourceRows() {
  $("#sourceRows").empty();
  if (!state.settings.logDescriptors.length) {
    addSourceRow(null);
    return;
  }
  state.settings.logDescriptors.forEach(function (d) { addSourceRow(d); });
}

export function sourceField(className, label, type) {
  return $("<input class=\"form-control form-control-sm\" autocomplete=\"off\" spellcheck=\"false\">")
    .attr({ type: type || "text", placeholder: label, "aria-label": label }).addClass(className);
}

// One row of the files pane; d is a stored source or null for a new local
// row. Returns the row.
export function addSourceRow(d) {
  var proto = d ? d.proto.toUpperCase() : "LOCAL";
  var $row = $("<div class=\"tw-source-row\">").attr("data-id", d ? d.id : "");
  var $proto = $("<select class=\"custom-select custom-select-sm tw-proto\">").attr({ "aria-label": "Protocol", title: "Protocol" });
  // A stored protocol the list does not offer stays selectable, so a save keeps it.
  var offered = state.facts.protocols.map(function (p) { return p.label; });
  offered.concat(offered.indexOf(proto) < 0 ? [proto] : []).forEach(function (name) {
    $("<option>").val(name).text(name).appendTo($proto);
  });
  $proto.val(proto);
  var $first = sourceField("tw-server", "Server");
  var $folder = $("<button type=\"button\" class=\"btn btn-outline-secondary btn-sm tw-choose-folder\">")
    .attr({ "aria-label": "Choose a folder", title: "Choose a folder" }).append(faIcon("far fa-folder-open"));
  var $remove = $("<button type=\"button\" class=\"btn btn-link btn-sm tw-remove\">")
    .attr({ "aria-label": "Remove", title: "Remove" }).append(faIcon("fas fa-trash-alt"));
  $row.append(
    $("<div class=\"tw-cell-proto\">").append($proto),
    $("<div class=\"tw-cell-server input-group input-group-sm\">").append($first,
      $("<div class=\"input-group-append tw-folder-append\">").append($folder)),
    $("<div class=\"tw-cell-path\">").append(sourceField("tw-path", "Path")),
    $("<div class=\"tw-cell-port\">").append(sourceField("tw-port", "Port").attr("inputmode", "numeric")),
    $("<div class=\"tw-cell-user\">").append(sourceField("tw-user", "User")),
    $("<div class=\"tw-cell-pwd\">").append(sourceField("tw-pwd", "Password", "password").attr("autocomplete", "new-password")),
    $("<div class=\"tw-cell-remove\">").append($remove));
  if (d) {
    if (proto === "LOCAL") {
      $first.val(d.path);
    } else if (proto === "HTTP") {
      $first.val(httpUrlOf(d));
    } else {
      $first.val(d.server);
      $row.find(".tw-path").val(d.path);
      $row.find(".tw-port").val(d.port ? String(d.port) : "");
      $row.find(".tw-user").val(d.user);
      $row.find(".tw-pwd").val(d.pwd);
    }
  }
  layOutSourceRow($row);
  $("#sourceRows").append($row);
  return $row;
}

// A protocol that asks for one box only (a local path with the folder
// button, or a URL) shows it wide; the others show the boxes it asks for.
export function layOutSourceRow($row) {
  var proto = $row.find(".tw-proto").val();
  var fields = protocolNamed(state.facts, proto).fields;
  var single = fields.length === 1;
  var hint = proto === "LOCAL" ? "Full path" : (proto === "HTTP" ? "URL" : "Server");
  $row.find(".tw-server").attr({ placeholder: hint, "aria-label": hint });
  $row.toggleClass("tw-single-field", single).attr("data-proto", proto);
  ["path", "port", "user", "pwd"].forEach(function (field) {
    $row.find(".tw-cell-" + field).toggleClass("d-none", fields.indexOf(field) < 0);
  });
  $row.find(".tw-folder-append").toggleClass("d-none", proto !== "LOCAL");
}

export function focusRow($row) {
  if ($row && $row.length) $row.find(".tw-server").trigger("focus");
}

export function removeSourceRow($row) {
  var $next = $row.next(".tw-source-row");
  if (!$next.length) $next = $row.prev(".tw-source-row");
  $row.remove();
  if (!$next.length) $next = addSourceRow(null);
  focusRow($next);
}

// A port field's number; 0 when the text is not one.
export function portNumber(value) {
  if (!/^\d{1,10}$/.test(value)) return 0;
  var n = parseInt(value, 10);
  return n <= MAX_PORT_NUMBER ? n : 0;
}


export function collectSources() {
  var out = [];
  $("#sourceRows .tw-source-row").each(function () {
    var $row = $(this);
    var proto = text($row.find(".tw-proto").val()).toLowerCase();
    var first = $.trim($row.find(".tw-server").val());
    var source = {
      id: text($row.attr("data-id")),
      proto: proto,
      path: $.trim($row.find(".tw-path").val()),
      server: first,
      port: portNumber($.trim($row.find(".tw-port").val())),
      user: $.trim($row.find(".tw-user").val()),
      pwd: $row.find(".tw-pwd").val()  // as typed: blanks are part of a password
    };
    if (proto === "local") {
      source.path = first;
      source.server = "";
    }
    if (source.path || source.server) out.push(source);
  });
  return out;
}

export function drawLoginPane() {
  $("#adminUser").val(state.settings.login.username);
  $("#adminPwd, #adminPwd2").val(state.settings.login.pwd ? state.facts.pwdPlaceholder : "");
  // Only an account with a password has one to give.
  $("#adminCurrentGroup").toggleClass("d-none", !state.settings.login.pwd);
  $("#adminCurrentPwd").val("");
  clearLoginMarks();
}

export function lowerAscii(value) {
  return value.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
}

// Whether a login to send changes the stored account (as the service
// decides it): deleting it, a new password, or another name than the
// stored one, letter case aside.
export function changesAccount(login) {
  if (!login.username) return login.pwd === undefined;
  return login.pwd !== undefined || lowerAscii(login.username) !== lowerAscii(state.settings.login.username);
}

export function markLoginField(selector, message) {
  $(selector).addClass("is-invalid");
  $(selector + "Feedback").text(message);
  $("#settingsLoginTab").addClass("tw-tab-invalid").tab("show");
  $(selector).trigger("focus");
}

export function clearLoginMarks() {
  $("#settingsLogin .is-invalid").removeClass("is-invalid");
  $("#settingsLogin .invalid-feedback").text("");
  $("#settingsLoginTab").removeClass("tw-tab-invalid");
}

// Checks the login pane. Returns the login to send, or null after marking
// what is wrong and showing the pane.
export function loginToSave() {
  var user = $.trim($("#adminUser").val());
  // Passwords as typed: blanks are part of a password.
  var pwd = $("#adminPwd").val(), pwd2 = $("#adminPwd2").val();
  var problems = [];
  if (!user && (pwd || pwd2)) {
    problems.push(["#adminUser", "Enter a user name, or empty both password boxes to turn the login off."]);
  }
  if (user && !pwd && !pwd2) problems.push(["#adminPwd", "Enter a password for this user, twice."]);
  if (pwd !== pwd2) problems.push(["#adminPwd2", "The two passwords differ."]);
  clearLoginMarks();
  if (user && !pwd && !pwd2) problems.push(["#adminPwd2", ""]);
  if (problems.length) {
    problems.forEach(function (p) {
      $(p[0]).addClass("is-invalid");
      $(p[0] + "Feedback").text(p[1]);
    });
    $("#settingsLoginTab").addClass("tw-tab-invalid").tab("show");
    $(problems[0][0]).trigger("focus");
    return null;
  }
  var login = { username: user };
  if (pwd !== state.facts.pwdPlaceholder && pwd !== "") login.pwd = pwd;
  if (state.settings.login.pwd && changesAccount(login)) {
    var current = $("#adminCurrentPwd").val();
    if (!current) {
      markLoginField("#adminCurrentPwd", "Enter the current password to change the login.");
      return null;
    }
    login.currentPwd = current;
  }
  return login;
}

export function setSaveState(saveState) {
  clearTimeout(state.savedTimer);
  state.saveState = saveState;
  var $button = $("#saveSettings").empty().prop("disabled", saveState === "saving").attr("aria-busy", String(saveState === "saving"));
  if (saveState === "saving") {
    $button.append($("<span class=\"spinner-border spinner-border-sm\" role=\"status\" aria-hidden=\"true\">"), " Save");
  } else if (saveState === "saved") {
    $button.append(faIcon("fas fa-check"), " Saved!");
  } else {
    $button.text("Save");
  }
}

// The open logs of sources that a save of these sources would remove.
export function tabsOfRemovedSources(sources) {
  var kept = {};
  sources.forEach(function (source) { kept[source.id] = true; });
  return state.openLogs.filter(function (log) {
    return !log.logDescriptor.isVirtual() && log.logDescriptorId !== "" && !kept[log.logDescriptorId];
  });
}

// Says, beside the Save button, which tabs the save would close.
export function warnOfRemoval(logs) {
  state.removalWarned = logs.map(function (log) { return log.tabId; }).join(",");
  var names = logs.map(tabLabelOf).join(", ");
  $("#removalWarning").text(!logs.length ? "" : (logs.length === 1
    ? "This closes the open tab " + names + "."
    : "This closes " + logs.length + " open tabs: " + names + ".") + " Press Save again to remove.");
}

export function saveSettings() {
  if (state.saveState === "saving") return;
  var login = loginToSave();
  if (!login) return;
  var sources = collectSources();
  // A removal that closes tabs is said first, and done on the second Save.
  var closing = tabsOfRemovedSources(sources);
  var warned = closing.map(function (log) { return log.tabId; }).join(",");
  if (closing.length && warned !== state.removalWarned) {
    warnOfRemoval(closing);
    return;
  }
  warnOfRemoval([]);
  setSaveState("saving");
  postJson(REST + "settings", { logs: { descriptors: sources }, login: login }).done(function (answer) {
    if (answer && answer.ok === false && answer.reason === "wrongPassword") {
      setSaveState("idle");
      markLoginField("#adminCurrentPwd", text(answer.msg));
      return;
    }
    if (writeFailed(answer)) {
      setSaveState("idle");  // the dialog keeps what was typed
      return;
    }
    $("#writeFailure").addClass("d-none");
    if (closing.length) {
      var wasCurrent = closing.indexOf(state.currentLog) >= 0;
      closing.forEach(function (log) { if (isOpen(log)) removeLog(log); });
      if (wasCurrent) showNewFileTab(); else pushFragment();
      onTabRowChanged();
    }
    applySettings(answer);
    setSaveState("saved");
    state.savedTimer = setTimeout(function () { $("#settingsDialog").modal("hide"); }, SAVED_CLOSE_MS);
  }).fail(function (xhr) {
    if (restFailure(xhr)) return;
    setSaveState("idle");
  });
}
