import { fitText, rowsOf } from "./text_fit.js";

export function isSearchAction(action) {
  return action === "searchforward" || action === "searchbackward";
}

// Places a page of lines into exactly `rows` screen rows of `width`
// characters, from the lines on screen before (`old`). Forward pages are
// placed from the top, backward ones (and the end) from the bottom; rows
// still free are filled with lines already on screen that lie next to the
// page (kept from before the move), then with empty rows. Returns the
// placed lines in file order: {line, text shown, rows taken, hidden chars}.
//
// A search answer starts with the line found, whichever way it searched:
// it is drawn from the top, so that line is on screen however the lines
// wrap, and like a jump it keeps nothing from before.
export function placePage(old, lines, action, from, rows, width) {
  var forward = !(action === "backward" || action === "end");
  var jump = action === "end" || action === "seek" || isSearchAction(action);
  var extras = [], i;
  if (!jump && from !== undefined && from !== null && old.length) {
    if (forward) {
      for (i = 0; i < old.length && old[i].e < from; i++) extras.push(old[i]);
    } else {
      for (i = old.length - 1; i >= 0 && old[i].e > from; i--) { /* find the last line ending at or before from */ }
      if (i >= 0) extras = old.slice(i);
    }
  }
  // A line already on the new page is not an extra.
  if (lines.length) {
    var first = lines[0].s, last = lines[lines.length - 1].e;
    extras = extras.filter(function (line) { return line.e < first || line.s > last; });
  }
  var placed = [], used = 0;
  function place(line, atEnd) {
    var left = rows - used;
    if (left <= 0) return false;
    var need = rowsOf(line.v.length, width);
    var shown = need >= left ? fitText(line.v, left, width) : line.v;
    var taken = Math.min(need, left);
    used += taken;
    var item = { line: line, text: shown, rows: taken, hidden: line.v.length - shown.length };
    if (atEnd) placed.push(item); else placed.unshift(item);
    return used < rows;
  }
  if (forward) {
    for (i = 0; i < lines.length && place(lines[i], true); i++) { /* placed */ }
    for (i = extras.length - 1; i >= 0 && used < rows; i--) place(extras[i], false);
  } else {
    for (i = lines.length - 1; i >= 0 && place(lines[i], false); i--) { /* placed */ }
    for (i = 0; i < extras.length && used < rows; i++) place(extras[i], true);
  }
  // Lines are kept in file order whatever side they were placed from.
  placed.sort(function (a, b) { return a.line.s - b.line.s; });
  return placed;
}
