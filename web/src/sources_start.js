import { protocolNamed } from "./client_facts.js";
import { openFolderPicker, registerFolderPicker } from "./folder_picker.js";
import { clearRecentFiles, drawRecentFiles } from "./recent_files.js";
import { addSourceRow, focusRow, layOutSourceRow, openSettingsDialog, removeSourceRow, saveSettings, setSaveState } from "./settings_dialog.js";
import { registerViewMenu } from "./view_prefs.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Start

export function registerSettingsDialog() {
  var $dialog = $("#settingsDialog");
  $("#openSettings").on("click", function (e) {
    e.preventDefault();
    openSettingsDialog("files");
  });
  $("#editSources").on("click", function () { openSettingsDialog("files"); });
  $dialog.on("shown.bs.modal", function () {
    $dialog.find(".tab-pane.active input:visible").first().trigger("focus");
  });
  $dialog.on("hidden.bs.modal", function () { clearTimeout(state.savedTimer); });
  $dialog.find(".modal-body").on("click", function () {
    if (state.saveState === "saved") setSaveState("idle");
  });
  $("#addFiles").on("click", function () { focusRow(addSourceRow(null)); });
  var $rows = $("#sourceRows");
  $rows.on("keydown", "input", function (e) {
    if (e.key !== "Enter") return;
    e.preventDefault();
    focusRow(addSourceRow(null));
  });
  $rows.on("change", ".tw-proto", function () {
    var $row = $(this).closest(".tw-source-row"), proto = this.value;
    $row.find("input").val("").removeClass("is-invalid");
    var port = protocolNamed(state.facts, proto).defaultPort;
    if (port) $row.find(".tw-port").val(String(port));
    layOutSourceRow($row);
  });
  $rows.on("click", ".tw-remove", function () { removeSourceRow($(this).closest(".tw-source-row")); });
  $rows.on("click", ".tw-choose-folder", function () {
    openFolderPicker($(this).closest(".tw-source-row").find(".tw-server"));
  });
  // A box holding the placeholder is replaced as a whole by what is typed.
  $dialog.on("focus", "input[type=password]", function () {
    if (this.value === state.facts.pwdPlaceholder) this.select();
  });
  $("#settingsLogin input").on("keydown", function (e) {
    if (e.key === "Enter") { e.preventDefault(); saveSettings(); }
  });
  $("#settingsLogin input").on("input", function () {
    $(this).removeClass("is-invalid");
    if (!$("#settingsLogin .is-invalid").length) $("#settingsLoginTab").removeClass("tw-tab-invalid");
  });
  $("#saveSettings").on("click", saveSettings);
}

export function initSources() {
  registerSettingsDialog();
  registerFolderPicker();
  registerViewMenu();
  $("#clearRecentFiles").on("click", function (e) {
    e.preventDefault();
    if (!$(this).hasClass("disabled")) clearRecentFiles();
  });
  drawRecentFiles();
}
