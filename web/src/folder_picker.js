import { REST } from "./constants.js";
import { canExpand, collapseEntry, drawTree, entryPath, expandEntry, pickerEntries, scrollToEntry, selectEntry, selectPath, showChildren, shownEntries, toggleEntry, updateEntryRow, walkPath } from "./folder_tree.js";
import { isShown } from "./settings_dialog.js";
import { PICKER_TYPING_MS } from "./source_common.js";
import { debounce, postJson, restFailure, text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

export function askFolder(picker, path, find, entry) {
  postJson(REST + "files", { path: path, find: find }).done(function (answer) {
    if (state.picker !== picker) return;
    if (!answer || answer.ok !== true) { folderFailed(picker, entry); return; }
    folderArrived(picker, answer, find);
  }).fail(function (xhr) {
    if (restFailure(xhr) || state.picker !== picker) return;
    folderFailed(picker, entry);
  });
}

// The root's listing failing closes the picker; a folder's collapses it.
export function folderFailed(picker, entry) {
  if (!entry) {
    closeFolderPicker();
    return;
  }
  entry.loading = false;
  entry.expanded = false;
  updateEntryRow(entry);
}

export function folderArrived(picker, answer, find) {
  if (typeof answer.pathSep === "string" && answer.pathSep) picker.sep = answer.pathSep;
  var path = text(answer.path);
  if (!path) {
    picker.roots = pickerEntries(answer.files, null) || [];
    picker.selected = null;
    drawTree(picker);
  } else {
    var found = walkPath(picker, path, true);
    if (!found.complete) return;
    var entry = found.chain[found.chain.length - 1];
    entry.loading = false;
    entry.files = pickerEntries(answer.files, entry) || [];
    entry.truncated = answer.truncated === true;
    if (entry.expanded) showChildren(entry, true);
    updateEntryRow(entry);
  }
  var selected = text(answer.pathSelected);
  if (selected || find) selectPath(picker, selected || find, !!selected);
}

export function showPickerNote(note) {
  $("#folderNote").text(note).prop("hidden", !note);
}

// Selects the entry at a typed path, asking the server for the folders
// down to it when the tree does not know them yet; choose then puts the
// path in the field as Select does. A path that is not there is said so,
// and nothing is chosen.
export function goToTypedPath(picker, path, choose) {
  // Select, then the pause after typing: the later look-up still chooses.
  if (choose) picker.choosing = path;
  choose = picker.choosing === path;
  var seq = ++picker.typedSeq;
  function arrived() {
    if (state.picker !== picker || seq !== picker.typedSeq) return;
    var found = walkPath(picker, path, false);
    if (!found.complete) {
      showPickerNote("No such file or folder: " + path);
      return;
    }
    var target = found.chain[found.chain.length - 1];
    for (var i = 0; i < found.chain.length - 1; i++) expandEntry(picker, found.chain[i], false);
    selectEntry(picker, target, false);
    scrollToEntry(target);
    if (choose) choosePath(entryPath(picker, target));
  }
  if (walkPath(picker, path, false).complete) { arrived(); return; }
  postJson(REST + "files", { path: "", find: path }).done(function (answer) {
    if (state.picker !== picker || seq !== picker.typedSeq) return;
    if (answer && answer.ok === true) {
      if (typeof answer.pathSep === "string" && answer.pathSep) picker.sep = answer.pathSep;
      picker.roots = pickerEntries(answer.files, null) || [];
      picker.selected = null;
      drawTree(picker);
    }
    arrived();
  }).fail(function (xhr) {
    if (restFailure(xhr)) return;
    arrived();
  });
}

export function openFolderPicker($field) {
  var find = $.trim($field.val());
  state.picker = { $field: $field, sep: "/", roots: [], selected: null, rowIds: 0, typedSeq: 0, choosing: null };
  showPickerNote("");
  var tree = document.getElementById("folderTree");
  $(tree).empty().attr("aria-busy", "true").removeAttr("aria-activedescendant").append(
    $("<div class=\"tw-tree-note\">").append($("<span class=\"spinner-border spinner-border-sm\" aria-hidden=\"true\">"), " Loading..."));
  $("#folderPath").val(find);
  $("#folderDialog").modal("show");
  askFolder(state.picker, "", find, null);
}

export function choosePath(path) {
  var picker = state.picker;
  if (!picker) return;
  picker.$field.val(path).trigger("input");
  picker.chosen = true;
  closeFolderPicker();
}

// Bootstrap ignores a hide while the dialog is still fading in, so a close
// asked for then (a quick Escape, a fast failed listing) waits for the end
// of the opening.
export function closeFolderPicker() {
  var picker = state.picker;
  if (!picker) return;
  if (picker.shown) $("#folderDialog").modal("hide"); else picker.closeWhenShown = true;
}

// The rows a keyboard walks: those not inside a collapsed folder.
export function visibleEntryRows() {
  return $("#folderTree .tw-tree-row").filter(function () {
    return !$(this).parents(".tw-tree-children").filter(function () { return this.style.display === "none"; }).length;
  });
}

export function onTreeKey(e) {
  var picker = state.picker;
  if (!picker) return;
  var entry = picker.selected, $rows = visibleEntryRows(), at = entry ? $rows.index(entry.row) : -1;
  var target = null;
  switch (e.key) {
    case "ArrowDown": target = $rows[Math.min($rows.length - 1, at + 1)]; break;
    case "ArrowUp": target = $rows[Math.max(0, at - 1)]; break;
    case "Home": target = $rows[0]; break;
    case "End": target = $rows[$rows.length - 1]; break;
    case "ArrowRight":
      if (entry && canExpand(entry) && !entry.expanded) expandEntry(picker, entry, true);
      else if (entry && entry.expanded && shownEntries(entry.files).length) target = shownEntries(entry.files)[0].row;
      break;
    case "ArrowLeft":
      if (entry && entry.expanded) collapseEntry(picker, entry);
      else if (entry && entry.parent) target = entry.parent.row;
      break;
    case "Enter":
      if (entry && canExpand(entry)) toggleEntry(picker, entry); else if (entry) choosePath(entryPath(picker, entry));
      break;
    default:
      return;
  }
  e.preventDefault();
  if (target && target.twEntry) {
    selectEntry(picker, target.twEntry, true);
    scrollToEntry(target.twEntry);
  }
}

export function registerFolderPicker() {
  var $tree = $("#folderTree");
  $tree.on("click", ".tw-tree-row", function (e) {
    var picker = state.picker, entry = this.twEntry;
    if (!picker || !entry) return;
    selectEntry(picker, entry, true);
    if ($(e.target).closest(".tw-tree-toggle").length) toggleEntry(picker, entry);
  });
  $tree.on("dblclick", ".tw-tree-row", function (e) {
    var picker = state.picker, entry = this.twEntry;
    if (!picker || !entry || $(e.target).closest(".tw-tree-toggle").length) return;
    e.preventDefault();
    if (window.getSelection) window.getSelection().removeAllRanges();
    if (canExpand(entry)) toggleEntry(picker, entry); else choosePath(entryPath(picker, entry));
  });
  $tree.on("keydown", onTreeKey);
  $("#folderPath").on("input", function () {
    if (state.picker) state.picker.choosing = null;
    showPickerNote("");
  });
  $("#folderPath").on("input", debounce(function () {
    var picker = state.picker, typed = $.trim($("#folderPath").val());
    if (picker && typed) goToTypedPath(picker, typed, false);
  }, PICKER_TYPING_MS));
  $("#folderPath").on("keydown", function (e) {
    if (e.key === "Enter") { e.preventDefault(); $("#folderSelect").trigger("click"); }
  });
  $("#folderSelect").on("click", function () {
    var picker = state.picker;
    if (!picker) return;
    var selected = picker.selected ? entryPath(picker, picker.selected) : "";
    var typed = $.trim($("#folderPath").val());
    if (!typed || typed === selected) choosePath(selected); else goToTypedPath(picker, typed, true);
  });
  var $dialog = $("#folderDialog");
  // The picker opens over the settings dialog: its backdrop goes between the two.
  $dialog.on("show.bs.modal", function () {
    setTimeout(function () { $(".modal-backdrop").last().addClass("tw-backdrop-over"); }, 0);
  });
  $dialog.on("shown.bs.modal", function () {
    var picker = state.picker;
    if (!picker) return;
    picker.shown = true;
    if (picker.closeWhenShown) closeFolderPicker(); else $("#folderPath").trigger("focus");
  });
  // Escape closes the picker wherever the focus is: until the picker has
  // taken it, the focus is still in the settings dialog underneath, which
  // would otherwise take the key for itself.
  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape" || !state.picker) return;
    e.preventDefault();
    e.stopPropagation();
    closeFolderPicker();
  }, true);
  $dialog.on("hidden.bs.modal", function () {
    var picker = state.picker;
    state.picker = null;
    $("#folderTree").empty();
    if (isShown("#settingsDialog")) {
      // Closing one of two dialogs takes the page's dialog state with it.
      $(document.body).addClass("modal-open");
      if (picker) picker.$field.trigger("focus");
    }
  });
}
