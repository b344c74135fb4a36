// Fitting a line's text to the log area, which shows `width` characters per
// screen row (a long line wraps over several rows).

// The screen rows a text of `length` characters takes; an empty line takes one.
export function rowsOf(length, width) {
  return Math.max(1, Math.ceil(length / width));
}

// The part of `value` that fits in `rows` screen rows, never ending inside
// a surrogate pair (half a character would draw as a replacement mark).
export function fitText(value, rows, width) {
  var max = width * rows;
  if (value.length <= max) return value;
  var code = value.charCodeAt(max - 1);
  if (code >= 0xd800 && code <= 0xdbff) max--;
  return value.substring(0, max);
}
