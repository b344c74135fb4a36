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
import { matchRanges } from "./match_ranges.js";

onmessage = function (event) {
  var data = event.data, re;
  try {
    re = new RegExp(data.source, data.flags);
  } catch (e) {
    postMessage({ token: data.token, ranges: null });
    return;
  }
  postMessage({ token: data.token, ranges: data.texts.map(function (text) { return matchRanges(re, text); }) });
};

postMessage({ ready: true });
