/*
 * Finds the ranges a search's regular expression matches in the rows the
 * dashboard drew. It runs as a worker so that a pattern that backtracks
 * without end can be stopped (the page terminates the worker after its
 * deadline) instead of hanging the page.
 *
 * Out, once loaded: {ready: true}
 * In:  {token, source, flags, texts: [row text, ...]}
 * Out: {token, ranges: [[start, end, start, end, ...] per row] or null}
 */
"use strict";

onmessage = function (event) {
  var data = event.data, re;
  try {
    re = new RegExp(data.source, data.flags);
  } catch (e) {
    postMessage({ token: data.token, ranges: null });
    return;
  }
  var ranges = data.texts.map(function (text) {
    var found = [], match;
    re.lastIndex = 0;
    while ((match = re.exec(text)) !== null) {
      if (match[0].length === 0) { re.lastIndex++; continue; }
      found.push(match.index, match.index + match[0].length);
    }
    return found;
  });
  postMessage({ token: data.token, ranges: ranges });
};

postMessage({ ready: true });
