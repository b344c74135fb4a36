// The address fragment that lets a reload reopen the same tabs:
//   "<id>|<file>|<position>[|f],...&s=<index of the shown tab>"
// where <file> is the base64url of the file's name inside a multi-file
// source (empty otherwise) and a trailing "|f" marks a followed log.
import { FOLLOW_MARK, HASH_SEP, MAX_FRAGMENT_ENTRIES } from "./constants.js";
import { base64UrlDecode } from "./base64url.js";

// One tab's entry; `hash` is the log's "<id>|<file>".
export function fragmentEntry(hash, position, followed) {
  return hash + HASH_SEP + position + (followed ? HASH_SEP + FOLLOW_MARK : "");
}

// The whole fragment (without "#"); `shown` is the shown tab's index, or -1.
export function fragmentValue(entries, shown) {
  var value = entries.join(",");
  if (shown >= 0) value += "&s=" + shown;
  return value;
}

// The tabs a fragment asks for, in its order: {id, file, position, focus,
// follow}. Entries without an id are dropped; a file name that does not
// decode is "", a position that is no number 0; anything past
// MAX_FRAGMENT_ENTRIES is ignored.
export function parseFragment(hash) {
  var value = hash.replace(/^#/, "");
  if (value.indexOf("%") >= 0) {
    try { value = decodeURIComponent(value); } catch (e) { /* keep it as it is */ }
  }
  var selected = -1, at = value.indexOf("&s=");
  if (at >= 0) {
    var index = value.substring(at + 3);
    if (/^\d{1,4}$/.test(index)) selected = parseInt(index, 10);
    value = value.substring(0, at);
  }
  var entries = value ? value.split(",").slice(0, MAX_FRAGMENT_ENTRIES) : [];
  var wanted = [];
  entries.forEach(function (entry, i) {
    var parts = entry.split(HASH_SEP);
    if (!parts[0]) return;
    wanted.push({
      id: parts[0],
      file: base64UrlDecode(parts[1] || ""),
      position: /^\d{1,16}$/.test(parts[2] || "") ? parseInt(parts[2], 10) : 0,
      focus: i === selected,
      follow: parts[3] === FOLLOW_MARK
    });
  });
  return wanted;
}
