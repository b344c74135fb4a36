// Where a search's expression matches in one row of text, as a flat list
// [start, end, start, end, ...] of UTF-16 offsets. Empty matches are
// skipped, so a pattern such as "x*" cannot loop. Shared by the page and
// its highlight worker.
export function matchRanges(re, value) {
  var ranges = [], match;
  re.lastIndex = 0;
  while ((match = re.exec(value)) !== null) {
    if (match[0].length === 0) { re.lastIndex++; continue; }
    ranges.push(match.index, match.index + match[0].length);
  }
  return ranges;
}
