// Logs for the dashboard's browser tests and benchmarks, and a model of
// what the service answers and the dashboard draws for them, so that a test
// can compute the exact page it expects from the file itself.
//
// Generated lines look like ordinary application logs:
//   2026-12-15 10:00:00.123 ERROR [db] request 42 failed after 17 ms
// Levels follow the service's keyword rule: the earliest of DEBUG, WARN,
// ERROR, FATAL in the line, else info.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const kLevelWords = ["DEBUG", "INFO", "WARN", "ERROR", "FATAL"];
const kComponents = ["http", "db", "auth", "cache", "queue", "mail"];
const kVerbs = ["handled", "queued", "retried", "failed", "served", "dropped"];

// A small deterministic generator, so that the same call writes the same
// file on every run.
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

function timestamp(i) {
  const seconds = Math.floor(i / 10);
  const hh = String(10 + Math.floor(seconds / 3600) % 14).padStart(2, "0");
  const mm = String(Math.floor(seconds / 60) % 60).padStart(2, "0");
  const ss = String(seconds % 60).padStart(2, "0");
  const ms = String((i % 10) * 100 + ((i * 37) % 100)).padStart(3, "0");
  return `2026-12-15 ${hh}:${mm}:${ss}.${ms}`;
}

// Line i of the levels log. Words for the search tests recur at fixed
// strides: "needle" every 37th line, "Gamma" every 101st (and "gamma" in
// lower case every 53rd), "code=4xx" every 29th.
function levelLine(i) {
  const level = kLevelWords[i % 5];
  let text = `${timestamp(i)} ${level.padEnd(5)} [${kComponents[i % 6]}] request ${i} ${kVerbs[(i * 7) % 6]} in ${(i * 13) % 997} ms`;
  if (i % 37 === 5) text += " needle";
  if (i % 101 === 7) text += " Gamma ray";
  if (i % 53 === 9) text += " gamma wave";
  if (i % 29 === 3) text += ` code=4${String(i % 100).padStart(2, "0")}`;
  return text;
}

// count lines of levelLine, each ended by LF.
function levelsText(count, first = 0) {
  const parts = [];
  for (let i = first; i < first + count; ++i) parts.push(levelLine(i), "\n");
  return parts.join("");
}

// Long lines of 5 to 20 KB between short ones: every third line from line 1
// on, line 1 itself the longest (20 KB), longer than any screen.
function longLinesText(count, seed = 7) {
  const next = random(seed);
  const parts = [];
  for (let i = 0; i < count; ++i) {
    if (i % 3 === 1) {
      const size = i === 1 ? 20000 : 5000 + Math.floor(next() * 15000);
      let body = "";
      let k = 0;
      while (body.length < size) body += `chunk${k++}-` + "abcdefghij".slice(0, 1 + (k % 10)) + " ";
      parts.push(`${timestamp(i)} WARN  [long] line ${i} ${body.slice(0, size)}\n`);
    } else {
      parts.push(`${timestamp(i)} INFO  [long] short line ${i}\n`);
    }
  }
  return parts.join("");
}

// UTF-8 text from several scripts, and a line that would run script if the
// page took text for markup.
const kMarkupLine = "2026-12-15 10:00:03.000 ERROR [web] bad input <img src=x onerror=alert(1)> & <b>bold</b>";
function textText() {
  return [
    "2026-12-15 10:00:00.000 INFO  [i18n] Grüße aus Köln — naïve café",
    "2026-12-15 10:00:01.000 INFO  [i18n] 日本語のログ行 — 東京",
    "2026-12-15 10:00:02.000 WARN  [i18n] Ελληνικά και русский текст ✓",
    kMarkupLine,
    "2026-12-15 10:00:04.000 INFO  [i18n] tabs\tand  double  spaces",
    "2026-12-15 10:00:05.000 DEBUG [i18n] emoji 🚀 in the middle",
    "",
  ].join("\n");
}

// Writes text to file at once.
function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  return file;
}

// A large levels log of about `bytes` bytes, made once and kept in the
// temporary folder (the same content on every run, so a file of the right
// size is reused). Lines are those of levelLine with a nine-digit request
// number; a block of them is laid out once and only the numbers are
// rewritten for each copy, so a gigabyte takes seconds. The file is written
// under another name and renamed into place, so that parallel test files
// never see half a file.
function bigLevelsLog(bytes, name) {
  const dir = path.join(os.tmpdir(), "tarnwick-web-test");
  const file = path.join(dir, name || `levels-${Math.round(bytes / 1e6)}m.log`);
  const stamp = file + ".size";
  if (fs.existsSync(file) && fs.existsSync(stamp) && fs.readFileSync(stamp, "utf8") === String(fs.statSync(file).size)) {
    return file;
  }
  fs.mkdirSync(dir, { recursive: true });
  const kBlockLines = 20000;
  const parts = [];
  const numberAt = [];
  let length = 0;
  for (let i = 0; i < kBlockLines; ++i) {
    const line = levelLine(i).replace(/ request \d+ /, " request 000000000 ") + "\n";
    numberAt.push(length + line.indexOf(" request ") + " request ".length);
    parts.push(line);
    length += line.length;
  }
  const block = Buffer.from(parts.join(""), "latin1");
  const temp = `${file}.${process.pid}.tmp`;
  const fd = fs.openSync(temp, "w");
  let written = 0;
  for (let b = 0; written < bytes; ++b) {
    for (let k = 0; k < kBlockLines; ++k) {
      block.write(String(b * kBlockLines + k).padStart(9, "0"), numberAt[k], "latin1");
    }
    // The last copy ends with the last whole line that fits.
    const end = written + block.length <= bytes ? block.length : block.lastIndexOf(10, bytes - written - 1) + 1;
    if (end === 0) break;
    fs.writeSync(fd, block, 0, end);
    written += end;
    if (end < block.length) break;
  }
  fs.closeSync(fd);
  fs.renameSync(temp, file);
  fs.writeFileSync(stamp, String(fs.statSync(file).size));
  return file;
}

// --- What the service answers ------------------------------------------------

// The level letter of a line by the keyword rule.
function levelOf(text) {
  let best = null;
  let at = Infinity;
  for (const [word, letter] of [["DEBUG", "D"], ["WARN", "W"], ["ERROR", "E"], ["FATAL", "F"]]) {
    const i = text.indexOf(word);
    if (i >= 0 && i < at) [best, at] = [letter, i];
  }
  if (best) return best;
  for (const [word, letter] of [["Debug", "D"], ["Warn", "W"], ["Error", "E"], ["Fatal", "F"]]) {
    const i = text.indexOf(word);
    if (i >= 0 && i < at) [best, at] = [letter, i];
  }
  return best || "I";
}

const LF = 10;
const CR = 13;

// The pages the service gives for a file's bytes, by the same walk as its
// engine: lines end at LF, CR or CR LF; "s" is a line's first byte and "e"
// its last (before the terminator). Lines are {s, e, v}.
class LogModel {
  constructor(bytes) {
    this.bytes = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, "utf8");
  }
  static ofFile(file) {
    return new LogModel(fs.readFileSync(file));
  }
  get size() {
    return this.bytes.length;
  }

  line(s, e) {
    return { s, e, v: this.bytes.toString("utf8", s, e + 1) };
  }

  skipCrLf(p, forward) {
    const b = this.bytes;
    const ch = b[p];
    if (forward) {
      if (ch === LF) return p + 1;
      if (ch === CR) return b[p + 1] === LF ? p + 2 : p + 1;
      return p;
    }
    if (ch === CR) return p - 1;
    if (ch === LF) return b[p - 1] === CR ? p - 2 : p - 1;
    return p;
  }

  readLines(n, from, backward) {
    const b = this.bytes;
    const s = b.length;
    const lines = [];
    if (backward ? from < 1 : from >= s) return lines;
    let d = this.skipCrLf(Math.min(Math.max(from, 0), s), !backward);
    let e = d;
    if (!backward) {
      while (d < s && lines.length < n) {
        if (b[d] === LF || b[d] === CR) {
          lines.push(this.line(e, d - 1));
          d = b[d] === CR && b[d + 1] === LF ? d + 2 : d + 1;
          e = d;
        } else {
          ++d;
        }
      }
      if (lines.length < n && d > e) lines.push(this.line(e, s - 1));
      return lines;
    }
    let full = false;
    while (!full && d >= 0 && d < s) {
      if (b[d] === LF || b[d] === CR) {
        lines.push(this.line(d + 1, e));
        d = b[d] === LF && b[d - 1] === CR ? d - 2 : d - 1;
        e = d;
        full = lines.length >= n;
      } else {
        --d;
      }
    }
    if (!full && e >= 0 && d < e) lines.push(this.line(0, e));
    return lines.reverse();
  }

  forward(from, n) {
    const lines = this.readLines(n, from, false);
    if (lines.length === 0) return this.end(n);
    if (lines.length < n) return this.readLines(n - lines.length, lines[0].s - 1, true).concat(lines);
    return lines;
  }
  backward(from, n) {
    const lines = this.readLines(n, from, true);
    if (lines.length > 0 && lines.length < n) {
      return lines.concat(this.readLines(n - lines.length, lines[lines.length - 1].e + 1, false));
    }
    return lines;
  }
  end(n) {
    return this.readLines(n, this.size - 1, true);
  }
  seek(value, n) {
    if (value === 0) return this.readLines(n, 0, false);
    if (value >= 1000) return this.end(n);
    return this.readLines(n, this.nextLineStart(Math.floor(this.size / 1000) * value), false);
  }
  nextLineStart(p) {
    const b = this.bytes;
    for (let i = p; i < b.length - 1; ++i) {
      if (b[i] === LF) return i + 1;
      if (b[i] === CR) return b[i + 1] === LF ? i + 2 : i + 1;
    }
    return Math.max(p, b.length - 1);
  }

  // Whether a line's text matches a search as the service tests it: the
  // text as it is (case matched) or both sides upper-cased; with regex, the
  // expression may match as well.
  static matches(text, { search, regex = false, matchCase = false }) {
    if (regex && new RegExp(search).test(text)) return true;
    if (matchCase) return text.includes(search);
    return text.toUpperCase().includes(search.toUpperCase());
  }

  // The page of a forward search from a line start: from the first line at
  // or after it that matches; [] when none does.
  searchForward(from, n, options) {
    const all = this.readLines(Infinity, 0, false);
    const hit = all.find((l) => l.s >= from && LogModel.matches(l.v, options));
    return hit ? this.readLines(n, hit.s, false) : [];
  }
  // The page of a backward search from an offset: from the last line that
  // matches among those ending before it and the part of its own line up to
  // and including it.
  searchBackward(from, n, options) {
    if (from <= 0) return [];
    const all = this.readLines(Infinity, 0, false);
    const candidates = all
      .filter((l) => l.s <= from)
      .map((l) => (l.e < from ? l : { ...l, v: this.bytes.toString("utf8", l.s, from + 1) }));
    const hits = candidates.filter((l) => LogModel.matches(l.v, options));
    return hits.length ? this.readLines(n, hits[hits.length - 1].s, false) : [];
  }
}

// A model of a window of a file too large to read whole: the bytes from
// `start` for `length`, with offsets of the whole file.
function linesFrom(file, start, count, length = 1 << 20) {
  const fd = fs.openSync(file, "r");
  const buffer = Buffer.alloc(length);
  const read = fs.readSync(fd, buffer, 0, length, start);
  fs.closeSync(fd);
  const lines = [];
  let e = 0;
  for (let d = 0; d < read && lines.length < count; ++d) {
    if (buffer[d] === LF) {
      lines.push({ s: start + e, e: start + d - 1, v: buffer.toString("utf8", e, d) });
      e = d + 1;
    }
  }
  return lines;
}

// The start of the line after offset p in a large file.
function nextLineStartOf(file, p) {
  const fd = fs.openSync(file, "r");
  const buffer = Buffer.alloc(1 << 16);
  const read = fs.readSync(fd, buffer, 0, buffer.length, p);
  fs.closeSync(fd);
  const i = buffer.subarray(0, read).indexOf(LF);
  return i < 0 ? p : p + i + 1;
}

// --- What the dashboard draws -------------------------------------------------

// The screen lines of a page drawn from the service's answer into `height`
// rows of `width` characters: a line takes ceil(length / width) rows (at
// least one), and the line that reaches the last row is cut to the rows
// left. Forward pages fill from the top, backward ones ("backward",
// "searchbackward", "end") from the bottom. Returns [{s, e, v, text, rows}]
// top to bottom.
function drawnLines(answer, action, height, width) {
  const backward = ["backward", "searchbackward", "end"].includes(action);
  const order = backward ? [...answer].reverse() : answer;
  const placed = [];
  let left = height;
  for (const line of order) {
    if (left <= 0) break;
    let rows = Math.max(1, Math.ceil(line.v.length / width));
    let text = line.v;
    if (rows >= left) {
      text = text.slice(0, width * left);
      rows = left;
    }
    placed.push({ ...line, text, rows });
    left -= rows;
  }
  return backward ? placed.reverse() : placed;
}

module.exports = {
  levelLine,
  levelsText,
  longLinesText,
  textText,
  kMarkupLine,
  write,
  bigLevelsLog,
  levelOf,
  LogModel,
  linesFrom,
  nextLineStartOf,
  drawnLines,
};
