import { askFolder } from "./folder_picker.js";
import { IMAGES, PICKER_SCROLL_MS, PICKER_SLIDE_MS } from "./source_common.js";
import { text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Folder picker
//
// Entries: {name, label, dir, symLink, files (children, or null until
// listed), parent, expanded, selected, loading, truncated, row, box}. The
// tree is drawn lazily: a folder's children get their elements when it is
// first expanded. A path is the parent's path, the separator and the name.

export function pickerEntries(list, parent) {
  if (!$.isArray(list)) return null;
  var out = [];
  list.forEach(function (obj) {
    if (!obj || typeof obj !== "object" || !text(obj.name)) return;
    // Hidden entries are not drawn, but a typed path may name one.
    var entry = {
      name: text(obj.name), label: text(obj.lbl), dir: obj.dir === true, symLink: obj.sl === true, hidden: obj.hidden === true,
      parent: parent, expanded: false, selected: false, loading: false, truncated: obj.truncated === true,
      files: null, row: null, box: null
    };
    entry.files = pickerEntries(obj.files, entry);
    out.push(entry);
  });
  return out;
}

export function shownEntries(list) {
  return (list || []).filter(function (e) { return !e.hidden; });
}

export function canExpand(entry) {
  return entry.dir || entry.symLink;
}

export function entryPath(picker, entry) {
  if (!entry.parent) return entry.name;
  var base = entryPath(picker, entry.parent), sep = picker.sep;
  return base.substring(base.length - sep.length) === sep ? base + entry.name : base + sep + entry.name;
}

export function entryDepth(entry) {
  var depth = 0;
  for (var e = entry.parent; e; e = e.parent) depth++;
  return depth;
}

// The entries along path from its root, as far as they are known; exact
// compares names as they are, otherwise ignoring case.
export function walkPath(picker, path, exact) {
  var same = exact ? function (a, b) { return a === b; } : function (a, b) { return a.toLowerCase() === b.toLowerCase(); };
  var sep = picker.sep, chain = [], rest = "";
  for (var i = 0; i < picker.roots.length && !chain.length; i++) {
    var root = picker.roots[i];
    if (root.name === sep) {
      if (path.indexOf(sep) === 0) { chain.push(root); rest = path.substring(sep.length); }
    } else {
      var first = path.split(sep)[0];
      if (first && same(root.name, first)) { chain.push(root); rest = path.substring(first.length); }
    }
  }
  var parts = rest.split(sep).filter(function (p) { return p !== ""; });
  var complete = chain.length > 0;
  for (var j = 0; complete && j < parts.length; j++) {
    var here = chain[chain.length - 1], next = null;
    (here.files || []).some(function (e) { if (same(e.name, parts[j])) { next = e; return true; } return false; });
    if (next) chain.push(next); else complete = false;
  }
  return { chain: chain, complete: complete };
}

export function entryPictureOf(entry) {
  if (!entry.parent && (/:$/.test(entry.name) || entry.name === state.picker.sep)) return "drive3.svg";
  if (entry.symLink) return "sl.svg";
  if (entry.dir) return "clafol.svg";
  return /log$/i.test(entry.name) ? "log101.svg" : "file.svg";
}

export function entryRow(entry) {
  var row = document.createElement("div");
  row.className = "tw-tree-row";
  row.setAttribute("role", "treeitem");
  row.setAttribute("aria-level", String(entryDepth(entry) + 1));
  row.style.paddingLeft = (0.4 + entryDepth(entry) * 1.15) + "rem";
  row.twEntry = entry;
  var toggle = row.appendChild(document.createElement("span"));
  toggle.className = "tw-tree-toggle";
  if (canExpand(entry)) {
    var chevron = toggle.appendChild(document.createElement("img"));
    chevron.alt = "";
    chevron.width = 14;
    chevron.height = 14;
  }
  var pic = row.appendChild(document.createElement("img"));
  pic.className = "tw-tree-pic";
  pic.alt = "";
  pic.width = 18;
  pic.height = 18;
  pic.src = IMAGES + entryPictureOf(entry);
  var name = row.appendChild(document.createElement("span"));
  name.className = "tw-tree-name";
  name.textContent = entry.label ? entry.name + " (" + entry.label + ")" : entry.name;
  entry.row = row;
  updateEntryRow(entry);
  return row;
}

export function updateEntryRow(entry) {
  var row = entry.row;
  if (!row) return;
  row.classList.toggle("tw-selected", entry.selected);
  row.setAttribute("aria-selected", String(entry.selected));
  if (canExpand(entry)) {
    row.setAttribute("aria-expanded", String(entry.expanded));
    row.querySelector(".tw-tree-toggle img").src = IMAGES + (entry.expanded ? "chevd.svg" : "chevr.svg");
  }
  var spinner = row.querySelector(".tw-tree-loading");
  if (entry.loading && !spinner) {
    spinner = row.appendChild(document.createElement("span"));
    spinner.className = "spinner-border spinner-border-sm tw-tree-loading";
    spinner.setAttribute("role", "status");
    spinner.setAttribute("aria-label", "Loading");
  } else if (!entry.loading && spinner) {
    row.removeChild(spinner);
  }
}

// The element of an entry with its row and, once drawn, its children.
export function entryItem(entry) {
  var item = document.createElement("div");
  item.className = "tw-tree-item";
  item.setAttribute("role", "none");
  item.appendChild(entryRow(entry));
  var box = item.appendChild(document.createElement("div"));
  box.className = "tw-tree-children";
  box.setAttribute("role", "group");
  box.style.display = "none";
  entry.box = box;
  if (entry.expanded && entry.files) {
    fillChildren(entry);
    box.style.display = "";
  }
  return item;
}

export function fillChildren(entry) {
  var box = entry.box;
  while (box.firstChild) box.removeChild(box.firstChild);
  var fragment = document.createDocumentFragment();
  shownEntries(entry.files).forEach(function (child) { fragment.appendChild(entryItem(child)); });
  if (entry.truncated) {
    var note = fragment.appendChild(document.createElement("div"));
    note.className = "tw-tree-note";
    note.style.paddingLeft = (0.4 + (entryDepth(entry) + 1) * 1.15 + 1.3) + "rem";
    note.textContent = "Only the first entries of this folder are listed.";
  }
  box.appendChild(fragment);
  box.twFilled = entry.files;
}

export function drawTree(picker) {
  var tree = document.getElementById("folderTree");
  while (tree.firstChild) tree.removeChild(tree.firstChild);
  tree.removeAttribute("aria-busy");
  var fragment = document.createDocumentFragment();
  shownEntries(picker.roots).forEach(function (root) { fragment.appendChild(entryItem(root)); });
  tree.appendChild(fragment);
}

export function showChildren(entry, animate) {
  if (!entry.box) return;
  if (entry.box.twFilled !== entry.files) fillChildren(entry);
  if (animate) $(entry.box).stop(true, true).slideDown(PICKER_SLIDE_MS); else $(entry.box).stop(true, true).show();
}

export function expandEntry(picker, entry, animate) {
  if (!canExpand(entry) || entry.expanded) return;
  entry.expanded = true;
  if (entry.files) {
    showChildren(entry, animate);
  } else if (!entry.loading) {
    entry.loading = true;
    askFolder(picker, entryPath(picker, entry), "", entry);
  }
  updateEntryRow(entry);
}

export function collapseEntry(picker, entry) {
  if (!entry.expanded) return;
  entry.expanded = false;
  for (var e = picker.selected ? picker.selected.parent : null; e; e = e.parent) {
    if (e === entry) { selectEntry(picker, entry, true); break; }
  }
  if (entry.box) $(entry.box).stop(true, true).slideUp(PICKER_SLIDE_MS);
  updateEntryRow(entry);
}

export function toggleEntry(picker, entry) {
  if (entry.expanded) collapseEntry(picker, entry); else expandEntry(picker, entry, true);
}

export function selectEntry(picker, entry, showPath) {
  if (picker.selected && picker.selected !== entry) {
    picker.selected.selected = false;
    updateEntryRow(picker.selected);
  }
  picker.selected = entry;
  if (!entry) return;
  entry.selected = true;
  updateEntryRow(entry);
  if (entry.row) {
    if (!entry.row.id) entry.row.id = "folderEntry" + (++picker.rowIds);
    document.getElementById("folderTree").setAttribute("aria-activedescendant", entry.row.id);
  }
  if (showPath) $("#folderPath").val(entryPath(picker, entry));
}

export function scrollToEntry(entry, block) {
  if (entry && entry.row && entry.row.isConnected) entry.row.scrollIntoView({ block: block || "nearest" });
}

// Selects the entry at path with its ancestors expanded (the deepest one
// known when the path goes further); expandLast opens the entry itself.
export function selectPath(picker, path, expandLast) {
  var chain = walkPath(picker, path, false).chain;
  if (!chain.length) return;
  var target = chain[chain.length - 1];
  for (var i = 0; i < chain.length - 1; i++) expandEntry(picker, chain[i], false);
  if (expandLast) expandEntry(picker, target, false);
  selectEntry(picker, target, true);
  setTimeout(function () {
    if (state.picker === picker) scrollToEntry(target, "center");
  }, PICKER_SCROLL_MS);
}
