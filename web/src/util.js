import { LOGIN_PAGE } from "./constants.js";

// Small helpers

export function text(value) {
  return typeof value === "string" ? value : (value === undefined || value === null ? "" : String(value));
}

export function integer(value) {
  var n = typeof value === "number" ? value : parseInt(value, 10);
  return isFinite(n) ? Math.floor(n) : 0;
}

export function debounce(fn, ms) {
  var timer = null;
  return function () {
    var args = arguments, self = this;
    clearTimeout(timer);
    timer = setTimeout(function () { fn.apply(self, args); }, ms);
  };
}

export function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

export function fileNameOf(path) {
  var i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.substring(i + 1) : path;
}

// Sizes in base 1000 with one decimal and no trailing zero: "1.5 MB".
export function sizeText(bytes) {
  var units = ["B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];
  var value = Math.max(0, Number(bytes) || 0), unit = 0;
  if (value === 0) return "0 B";
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
  var rounded = Math.round(value * 10) / 10;
  if (rounded >= 1000 && unit < units.length - 1) { rounded = Math.round(rounded / 100) / 10; unit++; }
  return rounded + " " + units[unit];
}

export function reloadPage() {
  window.location.reload();
}

// Handles the answers every request treats alike: 401 reloads the page
// (which leads to the login page), 403 goes to the login page. True when
// the failure was one of those.
export function restFailure(xhr) {
  if (xhr && xhr.status === 401) { reloadPage(); return true; }
  if (xhr && xhr.status === 403) { window.location.href = LOGIN_PAGE; return true; }
  return false;
}

// A change the service answered with ok false: its text is shown above
// everything until closed or replaced. True when the answer was one.
export function writeFailed(answer) {
  if (answer && answer.ok === true) return false;
  var msg = answer && typeof answer.msg === "string" && answer.msg ? answer.msg : "The change could not be stored.";
  $("#writeFailureText").text(msg);
  $("#writeFailure").removeClass("d-none");
  return true;
}

export function postForm(url, data) {
  return $.ajax({ url: url, method: "POST", data: data, dataType: "json" });
}

export function postJson(url, value) {
  return $.ajax({
    url: url, method: "POST", data: JSON.stringify(value), dataType: "json",
    contentType: "application/json; charset=UTF-8"
  });
}
