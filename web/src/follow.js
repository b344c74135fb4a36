import { FOLLOW_FAILED_CLOSE, REST } from "./constants.js";
import { renderNotice } from "./downloads.js";
import { drawPage, renderLog } from "./draw.js";
import { scheduleFragmentForLines } from "./fragment.js";
import { abortLinesRequest, cleanLines } from "./lines.js";
import { isCurrent } from "./log_files.js";
import { updateFooter, updateSlider, updateToolbar } from "./toolbar.js";
import { text } from "./util.js";
import { WSConn } from "./ws_conn.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Following

export function startFollow(log) {
  if (!log || !log.loaded || !log.supportsTail || log.tailWS) return;
  abortLinesRequest(log);
  log.searchInProgress = false;
  log.followError = "";
  if (isCurrent(log)) renderNotice();
  var conn = new WSConn(REST + "tail?lineCount=" + state.linesHeight + "&file=" + encodeURIComponent(log.filePath) +
    "&id=" + encodeURIComponent(log.logDescriptorId));
  log.tailWS = conn;
  conn.onConnect = function () {
    if (log.tailWS !== conn) return;
    log.tailing = true;
    log.lines = [];
    log.drawn = [];
  };
  conn.onMessage = function (message) {
    if (log.tailWS !== conn) return;
    if (message.ok === false) {
      followFailed(log, text(message.msg));
      return;
    }
    if (message.ok !== true) return;
    var arrived = cleanLines(message.lines);
    var lines = arrived.length < state.linesHeight ? log.lines.concat(arrived).slice(-state.linesHeight) : arrived;
    drawPage(log, lines, "end", null);
    log.size = Math.max(0, Number(message.size) || 0);
    log.position = log.lines.length ? log.lines[0].s : 0;
    if (isCurrent(log)) {
      renderLog(log);
      updateFooter();
      updateSlider();
    }
    scheduleFragmentForLines();
  };
  conn.onError = function () {
    if (log.tailWS === conn) stopFollow(log);
  };
  // The service closes with 1011 after its failure message; should that
  // message be lost, the close alone ends following the same way.
  conn.onClose = function (event) {
    if (log.tailWS === conn && event && event.code === FOLLOW_FAILED_CLOSE) followFailed(log, "");
  };
  if (isCurrent(log)) updateToolbar();
  scheduleFragmentForLines();
  conn.connect();
}

// The service could not read the followed log any more and said why: the
// follow look goes, the reason stays beside an offer to follow again.
export function followFailed(log, msg) {
  stopFollow(log);
  log.followError = msg || "The log could not be read any more.";
  log.followErrorHidden = false;
  if (isCurrent(log)) renderNotice();
}

export function stopFollow(log) {
  if (!log || !log.tailWS) return;
  var conn = log.tailWS;
  log.tailWS = null;
  log.tailing = false;
  conn.disconnect();
  if (isCurrent(log)) updateToolbar();
  scheduleFragmentForLines();
}
