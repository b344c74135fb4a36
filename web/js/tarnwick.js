/*
 * Tarnwick dashboard script.
 *
 * One page, started from Tarnwick.Curr (js/res.js, "p" = "dashb"). The log
 * view comes first, in the order data flows: constants, page state, WSConn,
 * geometry, fetching and drawing, navigation, search, following, bookmarks,
 * tabs and the address fragment, opening. The source list, the settings
 * dialog, the folder picker, the recent files and the view preferences
 * follow.
 *
 * Positions are byte offsets; there are no line numbers. A line record from
 * the server is {v: text, l: level letter, s: first byte, e: last byte}.
 *
 * The log view (#logView) draws exactly g_linesHeight screen rows: one
 * tr.tw-row per line (data-s, data-e; a long line wraps over several screen
 * rows inside its row) and empty filler rows below. Nothing the server sends
 * is ever inserted as markup: every text reaches the page as a text node.
 */
(function () {
  "use strict";

  // ===== Constants ==========================================================

  var MAX_OPEN_TABS = 10;        // open logs; the service log may always open
  var MAX_MARKERS = 5;           // bookmarks per log
  var MAX_RECENT_FILES = 7;      // entries of the recent-files menu
  var WHEEL_DELTA = 3;           // lines per mouse-wheel step
  var HASH_SEP = "|";            // inside an address-fragment entry
  var FOLLOW_MARK = "f";         // last part of the fragment entry of a followed log
  var LOG_LEVEL_CLASSES = { D: "tw-level-D", I: "tw-level-I", W: "tw-level-W", E: "tw-level-E", F: "tw-level-F" };
  var SLIDER_MAX = 1000;         // slider positions are thousandths of the file
  var PWD_PLACEHOLDER = "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009";

  var REST = "/tarnwick/rest/";
  var LOGIN_PAGE = "/tarnwick/login";
  var KEEP_ALIVE_MS = 30000;     // a WebSocket keep-alive, well inside the server's idle limit
  var RECONNECT_MS = 5000;       // a dropped follow reconnects after this pause
  var FOLLOW_FAILED_CLOSE = 1011; // the close code of a follow whose log could not be read any more
  var SLIDER_DEBOUNCE_MS = 300;  // a drag sends a seek when it pauses, not one per pixel
  var RESIZE_DEBOUNCE_MS = 500;  // re-measure once the window has settled
  var FRAGMENT_LINES_MS = 750;   // paging updates the address at most this often
  var SCREEN_MARGIN_PX = 8;      // the log area's top margin and a little air above the footer
  var MAX_FRAGMENT_ENTRIES = 100; // a longer address fragment is cut here before parsing
  var SERVICE_LOG_LABEL = "Messages"; // the service log's tab: what went wrong for the users of the pages
  var HIGHLIGHT_TIMEOUT_MS = 250; // a regular expression that takes longer highlights nothing
  var MAX_REASON_CHARS = 200;
  var MIN_PANEL_ROWS = 4;        // a whole line's panel is never lower than this, even under the last row
  var PANEL_MARGIN_PX = 8;       // between a whole line's panel and the bottom of the log area
  var BOOKMARKS_KEY_PREFIX = "tarnwick.bookmarks."; // browser storage, one entry per log
  var BOOKMARK_TEXT_CHARS = 200; // a stored bookmark keeps this much of its line, for the menu    // a reason from the server shown in the search bar is cut here
  var RATE_WINDOW_MS = 5000;     // a download's rate is averaged over this much of its progress
  var RATE_MIN_SPAN_MS = 2000;   // ...and shown once it spans this much: servers send in bursts

  // ===== Page state =========================================================

  var g_curr = (typeof Tarnwick !== "undefined" && Tarnwick.Curr) || {};
  var g_pref = {
    colorLines: !(g_curr.pref && g_curr.pref.colorLines === false),
    viewMode: g_curr.pref && g_curr.pref.viewMode === "classic" ? "classic" : "modern"
  };
  var g_settings = { login: { username: "", pwd: false }, logDescriptors: [] };
  var g_serviceLog = null;       // the LogDescriptor of the service's user log
  var g_openLogs = [];           // LogFile per tab, in opening order
  var g_currentLog = null;       // the LogFile shown; null on the new-file tab
  var g_linesHeight = 1;         // screen rows of text in the log area
  var g_linesWidth = 80;         // characters in one screen row
  var g_rowHeight = 0;           // measured once
  var g_charWidth = 0;           // measured once
  var g_tabRowHeight = -1;       // last measured height of the tab row
  var g_tabCounter = 0;          // numbers tab elements
  var g_slider = null;
  var g_sliderEnabled = null;    // the slider's state as last set
  var g_fragmentTimer = null;
  var g_lastFragmentWrite = 0;
  var g_fragmentRestored = false; // the address is left alone until its tabs were reopened

  // ===== Small helpers ======================================================

  function text(value) {
    return typeof value === "string" ? value : (value === undefined || value === null ? "" : String(value));
  }

  function integer(value) {
    var n = typeof value === "number" ? value : parseInt(value, 10);
    return isFinite(n) ? Math.floor(n) : 0;
  }

  function debounce(fn, ms) {
    var timer = null;
    return function () {
      var args = arguments, self = this;
      clearTimeout(timer);
      timer = setTimeout(function () { fn.apply(self, args); }, ms);
    };
  }

  function escapeRegExp(s) {
    return s.replace(/[.*+?^${}()|[\]\\\/-]/g, "\\$&");
  }

  function fileNameOf(path) {
    var i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    return i >= 0 ? path.substring(i + 1) : path;
  }

  function base64UrlEncode(s) {
    if (!s) return "";
    var bytes = new TextEncoder().encode(s), binary = "";
    for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  // The file name of an address-fragment entry; anything undecodable is "".
  function base64UrlDecode(s) {
    if (!s || !/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) return "";
    try {
      var binary = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch (e) {
      return "";
    }
  }

  // Sizes in base 1000 with one decimal and no trailing zero: "1.5 MB".
  function sizeText(bytes) {
    var units = ["B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];
    var value = Math.max(0, Number(bytes) || 0), unit = 0;
    if (value === 0) return "0 B";
    while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
    var rounded = Math.round(value * 10) / 10;
    if (rounded >= 1000 && unit < units.length - 1) { rounded = Math.round(rounded / 100) / 10; unit++; }
    return rounded + " " + units[unit];
  }

  function reloadPage() {
    window.location.reload();
  }

  // Handles the answers every request treats alike: 401 reloads the page
  // (which leads to the login page), 403 goes to the login page. True when
  // the failure was one of those.
  function restFailure(xhr) {
    if (xhr && xhr.status === 401) { reloadPage(); return true; }
    if (xhr && xhr.status === 403) { window.location.href = LOGIN_PAGE; return true; }
    return false;
  }

  // A change the service answered with ok false: its text is shown above
  // everything until closed or replaced. True when the answer was one.
  function writeFailed(answer) {
    if (answer && answer.ok === true) return false;
    var msg = answer && typeof answer.msg === "string" && answer.msg ? answer.msg : "The change could not be stored.";
    $("#writeFailureText").text(msg);
    $("#writeFailure").removeClass("d-none");
    return true;
  }

  function postForm(url, data) {
    return $.ajax({ url: url, method: "POST", data: data, dataType: "json" });
  }

  function postJson(url, value) {
    return $.ajax({
      url: url, method: "POST", data: JSON.stringify(value), dataType: "json",
      contentType: "application/json; charset=UTF-8"
    });
  }

  // ===== Log sources (client records) =======================================

  function LogDescriptor(obj) {
    obj = obj || {};
    this.id = text(obj.id);
    this.proto = text(obj.proto).toLowerCase() || "local";
    this.protoText = this.proto === "local" ? "Local" : this.proto.toUpperCase();
    this.path = text(obj.path);
    this.server = text(obj.server);
    this.port = integer(obj.port);
    this.user = text(obj.user);
    this.pwd = text(obj.pwd);
    this.files = $.isArray(obj.files) ? obj.files.filter(function (f) { return typeof f === "string"; }) : [];
    this.listingFiles = false;
    // The server knows what a stored path names (a dot-less file is a file);
    // the path's own form decides only where it did not say.
    this.multi = typeof obj.multi === "boolean" ? obj.multi : null;
    // A local source's files come with the settings; a remote folder's have
    // to be listed first. listFailed: the last listing failed.
    this.listed = this.proto === "local" || this.proto === "virtual";
    this.listFailed = false;
    this.isNew = obj.isNew === true;
    this.basePath = basePathOf(this.path);
    // An HTTP source's scheme as written; older services send none, and
    // then port 443 means https.
    this.scheme = obj.scheme === "https" || obj.scheme === "http" ? obj.scheme : (this.port === 443 ? "https" : "http");
  }

  function basePathOf(path) {
    if (path.indexOf("/") >= 0) return path.substring(0, path.lastIndexOf("/") + 1);
    if (path.indexOf("\\") >= 0) return path.substring(0, path.lastIndexOf("\\") + 1);
    return "";
  }

  LogDescriptor.prototype.isLocal = function () { return this.proto === "local"; };
  LogDescriptor.prototype.isVirtual = function () { return this.proto === "virtual"; };
  LogDescriptor.prototype.isRemote = function () { return !this.isLocal() && !this.isVirtual(); };
  LogDescriptor.prototype.isMultiple = function () {
    if (this.multi !== null) return this.multi;
    var p = this.path, last = p.charAt(p.length - 1);
    if (last === "/" || last === "\\" || p.indexOf("*") >= 0) return true;
    return this.isLocal() && fileNameOf(p).indexOf(".") < 0;
  };

  // A path as the user reads it: a remote one with its host in front, so
  // that the same path on two servers can be told apart.
  function placeOf(d, path) {
    return d.isRemote() && d.server ? d.server + ":" + path : path;
  }

  function findDescriptor(id) {
    if (g_serviceLog && id === g_serviceLog.id) return g_serviceLog;
    for (var i = 0; i < g_settings.logDescriptors.length; i++) {
      if (g_settings.logDescriptors[i].id === id) return g_settings.logDescriptors[i];
    }
    return null;
  }

  // ===== Open logs ==========================================================

  function LogFile(descriptor, file) {
    this.logDescriptor = descriptor;
    this.logDescriptorId = descriptor.id;
    this.file = file || "";
    this.filePath = this.file ? descriptor.basePath + this.file : descriptor.path;
    this.hash = this.logDescriptorId + HASH_SEP + base64UrlEncode(this.file);
    this.position = 0;
    this.supportsTail = descriptor.proto === "local" || descriptor.proto === "ssh" || descriptor.proto === "virtual";
    this.lines = [];
    this.drawn = [];            // {line, text} per drawn line, top to bottom
    this.size = 0;
    this.loaded = false;
    this.downloadPercent = -1;  // -1: no progress reported
    this.download = null;       // a running download: {refetch, fetched, size, samples, cancelling}
    this.problem = null;        // the last failure that may pass: {cause, retry}
    this.tailing = false;
    this.tailWS = null;
    this.followError = "";        // why the service ended the last follow, until the next
    this.followErrorHidden = false; // its notice was closed
    this.fetchWS = null;
    this.searchText = "";
    this.searchRegex = false;
    this.searchMatchCase = false;
    this.searchWholeWord = false;
    this.searchFound = true;
    this.searchForwardEnabled = false;
    this.searchBackwardEnabled = false;
    this.searchInProgress = false;
    this.searchDirectionForward = true;
    this.searchHit = -1;        // start of the line the last search found, -1 when none
    this.searchError = "";      // why the search text is not a valid expression
    this.currentGetLinesRequest = null;
    this.lineMarkers = [];
    this.lineMarkersTable = {};
    this.needsRepaint = false;
    this.openLine = null;       // start of the line whose whole text is open below its row
    this.followOnLoad = false;  // follow once the first page is drawn (a reload of a followed log)
    this.pendingRecent = false; // added to the recent files when its first page arrives
    this.tabId = "logTab" + (++g_tabCounter);
    loadBookmarks(this);
  }

  function isOpen(log) {
    return g_openLogs.indexOf(log) >= 0;
  }

  function isCurrent(log) {
    return log !== null && log === g_currentLog;
  }

  // ===== WSConn =============================================================

  // One WebSocket use: keep-alive every 30 s while connected, reconnect 5 s
  // after a drop unless reconnecting is off or disconnect() was called.
  function WSConn(path) {
    this.path = path;
    this.ws = null;
    this.connected = false;
    this.reconnect = true;
    this.keepAliveTimer = null;
    this.reconnectTimer = null;
    this.onConnect = function () {};
    this.onMessage = function () {};
    this.onError = function () {};
    this.onClose = function () {};
  }

  WSConn.prototype.setReconnect = function (on) { this.reconnect = !!on; };

  WSConn.prototype.connect = function () {
    var self = this, ws;
    var url = (window.location.protocol === "https:" ? "wss://" : "ws://") + window.location.host + this.path;
    clearTimeout(this.reconnectTimer);
    try {
      ws = new WebSocket(url, "tarnwick");
    } catch (e) {
      this.onError(e);
      return;
    }
    this.ws = ws;
    ws.onopen = function () {
      if (self.ws !== ws) return;
      self.connected = true;
      clearInterval(self.keepAliveTimer);
      self.keepAliveTimer = setInterval(function () {
        if (self.connected) ws.send("{\"action\":\"KeepAlive\"}");
      }, KEEP_ALIVE_MS);
      self.onConnect();
    };
    ws.onmessage = function (event) {
      if (self.ws !== ws) return;
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message && typeof message === "object") self.onMessage(message);
    };
    ws.onerror = function (event) {
      if (self.ws !== ws) return;
      self.onError(event);
    };
    ws.onclose = function (event) {
      if (self.ws !== ws) return;
      clearInterval(self.keepAliveTimer);
      var wasConnected = self.connected;
      self.connected = false;
      self.ws = null;
      if (wasConnected && self.reconnect) {
        self.reconnectTimer = setTimeout(function () { self.connect(); }, RECONNECT_MS);
      }
      self.onClose(event);
    };
  };

  WSConn.prototype.disconnect = function () {
    this.connected = false;
    clearInterval(this.keepAliveTimer);
    clearTimeout(this.reconnectTimer);
    var ws = this.ws;
    this.ws = null;
    if (ws) {
      try { ws.close(1000); } catch (e) { /* already closing */ }
    }
  };

  WSConn.prototype.send = function (value) {
    if (this.connected && this.ws) this.ws.send(JSON.stringify(value));
  };

  // ===== Geometry ===========================================================

  // Rows of text that fit the log area and characters that fit one row,
  // measured on the hidden calibration row with the log view laid out.
  function measureScreen() {
    var $body = $(document.body), wasNoLog = $body.hasClass("tw-no-log");
    $body.removeClass("tw-no-log");
    var $cal = $("#calibrationTab");
    var cell = $cal.find("td.tw-text")[0], glyph = $cal.find("td.tw-text span")[0];
    if (!g_rowHeight) g_rowHeight = $cal.find("tr")[0].getBoundingClientRect().height || 18;
    if (!g_charWidth) g_charWidth = glyph.getBoundingClientRect().width || 8;
    var available = window.innerHeight - $("#topBar").outerHeight(true) - $("#toolBar").outerHeight(true) -
      $("#logTabs").outerHeight(true) - $("#footer").outerHeight(true) - SCREEN_MARGIN_PX;
    g_linesHeight = Math.max(1, Math.floor(available / g_rowHeight));
    var style = window.getComputedStyle(cell);
    var cellWidth = cell.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    g_linesWidth = Math.max(1, Math.floor(cellWidth / g_charWidth));
    g_tabRowHeight = $("#logTabs").outerHeight(true);
    $("#logArea").css("height", g_linesHeight * g_rowHeight + "px");
    $("#sliderBox .slider-vertical").css("height", Math.max(40, g_linesHeight * g_rowHeight - 16) + "px");
    if (wasNoLog) $body.addClass("tw-no-log");
  }

  function repaintAll() {
    g_openLogs.forEach(function (log) { log.needsRepaint = true; });
    if (g_currentLog) repaint(g_currentLog);
  }

  function onTabRowChanged() {
    if ($("#logTabs").outerHeight(true) !== g_tabRowHeight) {
      measureScreen();
      repaintAll();
    }
  }

  // ===== Fetching and drawing ===============================================

  function isSearchAction(action) {
    return action === "searchforward" || action === "searchbackward";
  }

  function validLine(line) {
    return line && typeof line === "object" && typeof line.s === "number" && typeof line.e === "number";
  }

  function cleanLines(lines) {
    if (!$.isArray(lines)) return [];
    return lines.filter(validLine).map(function (line) {
      return { v: text(line.v), l: text(line.l), s: line.s, e: line.e };
    });
  }

  // Drops the lines request in flight, if any; its answer is then ignored.
  function abortLinesRequest(log) {
    var request = log.currentGetLinesRequest;
    if (!request) return;
    log.currentGetLinesRequest = null;
    request.abort();
  }

  // Fetches a page of lines; a new request aborts the one in flight.
  function getLines(log, from, action) {
    abortLinesRequest(log);
    var search = isSearchAction(action);
    if (search) {
      log.searchInProgress = true;
      log.searchDirectionForward = action === "searchforward";
    }
    var request = postForm(REST + "getLines", {
      file: log.filePath,
      id: log.logDescriptorId,
      lineCount: g_linesHeight,
      from: from,
      action: action,
      search: search ? log.searchText : "",
      regex: String(log.searchRegex),
      matchCase: String(log.searchMatchCase),
      wholeWord: String(log.searchWholeWord)
    });
    log.currentGetLinesRequest = request;
    updateBusy();
    if (search) updateSearchBar();
    request.done(function (answer) {
      if (log.currentGetLinesRequest !== request) return;
      log.currentGetLinesRequest = null;
      updateBusy();
      if (!answer || answer.ok !== true) {
        if (search) log.searchInProgress = false;
        if (answer && answer.transient === true) {
          if (search && isCurrent(log)) updateSearchBar();
          logTrouble(log, text(answer.cause), function () { getLines(log, from, action); });
          return;
        }
        logFailed(log);
        return;
      }
      linesArrived(log, answer, from, action);
    }).fail(function (xhr, status) {
      if (log.currentGetLinesRequest !== request) return;
      log.currentGetLinesRequest = null;
      updateBusy();
      if (status === "abort") return;
      if (restFailure(xhr)) return;
      if (search) {
        log.searchInProgress = false;
        log.searchFound = true;
        log.searchForwardEnabled = false;
        log.searchBackwardEnabled = false;
        log.searchError = invalidExpressionText(xhr);
        updateSearchBar();
      }
      if (mayPassStatus(xhr)) logTrouble(log, serviceFailureText(xhr), function () { getLines(log, from, action); });
    });
  }

  // The reason of a search refused because its expression does not
  // compile, as the search bar shows it; "" for any other failure.
  function invalidExpressionText(xhr) {
    if (!xhr || xhr.status !== 400) return "";
    var answer = xhr.responseJSON;
    if (!answer || typeof answer !== "object") {
      try { answer = JSON.parse(xhr.responseText); } catch (e) { return ""; }
    }
    if (!answer || answer.reason !== "invalidRegex") return "";
    var why = text(answer.msg).substring(0, MAX_REASON_CHARS);
    return "Invalid regular expression" + (why ? ": " + why : "");
  }

  function linesArrived(log, answer, from, action) {
    var lines = cleanLines(answer.lines);
    var search = isSearchAction(action);
    log.loaded = true;
    if (log.problem) clearTrouble(log);
    if (log.pendingRecent) { log.pendingRecent = false; addRecentFile(log); }
    if (!(search && lines.length === 0)) {
      drawPage(log, lines, action, from);
      log.size = Math.max(0, Number(answer.size) || 0);
    }
    log.position = log.lines.length ? log.lines[0].s : 0;
    if (search) {
      log.searchInProgress = false;
      log.searchError = "";
      log.searchFound = lines.length > 0;
      if (log.searchFound) {
        log.searchHit = lines[0].s;
        log.searchForwardEnabled = true;
        log.searchBackwardEnabled = true;
      } else if (action === "searchforward") {
        log.searchForwardEnabled = false;
      } else {
        log.searchBackwardEnabled = false;
      }
    }
    if (isCurrent(log)) {
      renderLog(log);
      if (search && log.searchFound) openFoundLine(log);
      updateToolbar();
      updateSearchBar();
      updateFooter();
      updateSlider();
    }
    scheduleFragmentForLines();
    if (log.followOnLoad) {
      log.followOnLoad = false;
      startFollow(log);
    }
  }

  function rowsOf(length) {
    return Math.max(1, Math.ceil(length / g_linesWidth));
  }

  // The text of a line that fits the rows left, cut without splitting a
  // surrogate pair.
  function fitText(value, rowsLeft) {
    var max = g_linesWidth * rowsLeft;
    if (value.length <= max) return value;
    var code = value.charCodeAt(max - 1);
    if (code >= 0xd800 && code <= 0xdbff) max--;
    return value.substring(0, max);
  }

  // Places a page into exactly g_linesHeight screen rows. Forward pages are
  // placed from the top, backward ones (and the end) from the bottom; rows
  // still free are filled with lines already on screen that lie next to the
  // page (kept from before the move), then with empty rows.
  //
  // A search answer starts with the line found, whichever way it searched:
  // it is drawn from the top, so that line is on screen however the lines
  // wrap, and like a jump it keeps nothing from before.
  function drawPage(log, lines, action, from) {
    var forward = !(action === "backward" || action === "end");
    var jump = action === "end" || action === "seek" || isSearchAction(action);
    var old = log.lines, extras = [], i;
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
    var placed = [], used = 0, rows = g_linesHeight;
    function place(line, atEnd) {
      var left = rows - used;
      if (left <= 0) return false;
      var need = rowsOf(line.v.length);
      var shown = need >= left ? fitText(line.v, left) : line.v;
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
    log.drawn = placed;
    log.lines = placed.map(function (p) { return p.line; });
  }

  // Draws the current log's lines into the log view.
  function renderLog(log) {
    var body = document.createElement("tbody");
    var matcher = plainMatcher(log), regexJobs = [], usedRows = 0;
    for (var i = 0; i < log.drawn.length; i++) {
      usedRows += log.drawn[i].rows;
      var row = buildRow(log, log.drawn[i], matcher);
      if (log.searchText && log.searchRegex) regexJobs.push({ cell: row.lastChild.firstChild, text: log.drawn[i].text });
      body.appendChild(row);
    }
    for (var filler = Math.max(0, g_linesHeight - usedRows); filler > 0; filler--) {
      var empty = document.createElement("tr");
      empty.className = "tw-row tw-filler";
      empty.appendChild(document.createElement("td")).className = "tw-gutter";
      empty.appendChild(document.createElement("td")).className = "tw-text";
      body.appendChild(empty);
    }
    var table = document.getElementById("logView");
    table.replaceChild(body, table.tBodies[0]);
    var panelJob = log.openLine !== null ? showWholeLine(log, log.openLine, true) : null;
    if (panelJob) regexJobs.push(panelJob);
    if (regexJobs.length) highlightRegex(log, regexJobs);
  }

  function buildRow(log, item, matcher) {
    var line = item.line;
    var row = document.createElement("tr");
    var classes = "tw-row";
    if (g_pref.colorLines && LOG_LEVEL_CLASSES[line.l]) classes += " " + LOG_LEVEL_CLASSES[line.l];
    if (log.lineMarkersTable[line.s]) classes += " tw-marked";
    if (log.searchText && line.s === log.searchHit) classes += " tw-found";
    var missing = missingBytes(line);
    if (item.hidden > 0 || missing > 0) classes += " tw-cut";
    row.className = classes;
    row.setAttribute("data-s", line.s);
    row.setAttribute("data-e", line.e);
    var gutter = row.appendChild(document.createElement("td"));
    gutter.className = "tw-gutter";
    if (line.l && line.l !== "I" && LOG_LEVEL_CLASSES[line.l]) {
      gutter.textContent = line.l;
      gutter.title = { D: "Debug", W: "Warning", E: "Error", F: "Fatal" }[line.l];
    }
    var cell = row.appendChild(document.createElement("td"));
    cell.className = "tw-text";
    var clip = cell.appendChild(document.createElement("div"));
    clip.className = "tw-clip";
    clip.style.maxHeight = item.rows * g_rowHeight + "px";
    fillCell(clip, item.text, matcher ? matcher(item.text) : null);
    if (item.hidden > 0 || missing > 0) cell.appendChild(cutMark(item.hidden, missing));
    return row;
  }

  // ----- Lines cut on screen, and the whole line below its row -----

  // Bytes of a line that the server left out of its text (it sends the
  // first part of a very long line, with exact offsets); 0 for most lines.
  function missingBytes(line) {
    var bytes = line.e - line.s + 1;
    if (bytes <= line.v.length) return 0;
    return Math.max(0, bytes - new TextEncoder().encode(line.v).length);
  }

  function countText(n) {
    return Number(n).toLocaleString("en-US");
  }

  // The mark at the end of a cut row: how much of the line is not on
  // screen; a click shows the whole line.
  function cutMark(hidden, missing) {
    var mark = document.createElement("button");
    mark.type = "button";
    mark.className = "tw-cut-mark";
    mark.textContent = "+" + countText(hidden > 0 ? hidden : missing) + (hidden > 0 ? "" : " B");
    var what = hidden > 0 ? countText(hidden) + " more characters" : countText(missing) + " more bytes";
    mark.title = what + ": click to read the whole line";
    mark.setAttribute("aria-label", what + ", show the whole line");
    return mark;
  }

  function drawnLine(log, start) {
    for (var i = 0; i < log.drawn.length; i++) if (log.drawn[i].line.s === start) return log.drawn[i].line;
    return null;
  }

  // Opens the whole text of a drawn line in a panel below its row (the
  // text as the server sent it; what it left out is marked past the end).
  // The row shrinks to its first screen row and the panel takes the rows
  // below, so it is on screen even for a line that filled the page.
  //
  // Search hits are marked in the panel too: plain text at once; for an
  // expression the highlighting job is returned when deferRegex is set (the
  // caller runs it with the rows' jobs), else run here.
  function showWholeLine(log, start, deferRegex) {
    closeWholeLine(null);
    var line = drawnLine(log, start);
    var row = line && document.querySelector("#logView tr.tw-row[data-s=\"" + start + "\"]");
    if (!line || !row) { log.openLine = null; return null; }
    log.openLine = start;
    var missing = missingBytes(line);
    var $box = $("<div class=\"tw-line-panel-box\">");
    var $head = $("<div class=\"tw-line-panel-head\">").appendTo($box);
    $("<span class=\"tw-line-panel-size\">")
      .text(countText(line.e - line.s + 1) + " bytes, offsets " + countText(line.s) + " to " + countText(line.e))
      .appendTo($head);
    $("<button type=\"button\" class=\"btn btn-sm btn-light tw-line-copy\">")
      .append(faIcon("far fa-copy fa-fw"), $("<span class=\"tw-line-copy-text\">").text(" Copy"))
      .attr("title", "Copy the line").appendTo($head);
    $("<button type=\"button\" class=\"btn btn-sm btn-light tw-line-close\" aria-label=\"Close\" title=\"Close\">")
      .append(faIcon("fas fa-times fa-fw")).appendTo($head);
    var $text = $("<div class=\"tw-line-full\" tabindex=\"0\">").appendTo($box);
    var textSpan = $("<span class=\"tw-line-text\">").appendTo($text)[0];
    var matcher = plainMatcher(log);
    fillCell(textSpan, line.v, matcher ? matcher(line.v) : null, true);
    if (missing > 0) {
      $("<span class=\"tw-line-more\">")
        .text(" \u2026 " + countText(missing) + " more bytes not shown: export the log to read them")
        .appendTo($text);
    }
    var $panel = $("<tr class=\"tw-line-panel\">").append($("<td colspan=\"2\">").append($box));
    $(row).addClass("tw-open-line").find(".tw-clip").css("max-height", g_rowHeight + "px");
    $panel.insertAfter(row);
    var area = document.getElementById("logArea");
    var room = area.getBoundingClientRect().bottom - $text[0].getBoundingClientRect().top - PANEL_MARGIN_PX;
    $text.css("max-height", Math.max(MIN_PANEL_ROWS * g_rowHeight, room) + "px");
    var over = $box[0].getBoundingClientRect().bottom + PANEL_MARGIN_PX - area.getBoundingClientRect().bottom;
    if (over > 0) area.scrollTop += over;
    scrollToFirstHit(textSpan);
    if (!log.searchText || !log.searchRegex) return null;
    var job = { cell: textSpan, text: line.v, keepSpaces: true };
    if (deferRegex) return job;
    highlightRegex(log, [job]);
    return null;
  }

  // Scrolls a whole line's panel to its first search hit, a row below the top.
  function scrollToFirstHit(textSpan) {
    var hit = textSpan.querySelector("mark.tw-hit"), box = textSpan.parentNode;
    if (!hit || !box) return;
    box.scrollTop += hit.getBoundingClientRect().top - box.getBoundingClientRect().top - g_rowHeight;
  }

  // A search that found a line cut on screen, with no hit in what is shown
  // (an expression's hits are not known here: any cut), opens the line
  // whole, so the match is on screen.
  function openFoundLine(log) {
    var item = log.drawn[0];
    if (!item || item.line.s !== log.searchHit || item.hidden <= 0 || log.openLine === item.line.s) return;
    var matcher = plainMatcher(log);
    if (matcher && matcher(item.text).length) return;
    showWholeLine(log, item.line.s);
  }

  function closeWholeLine(log) {
    if (log) log.openLine = null;
    $("#logView tr.tw-line-panel").remove();
    $("#logView tr.tw-open-line").removeClass("tw-open-line").each(function () {
      var start = Number(this.getAttribute("data-s"));
      var item = g_currentLog && g_currentLog.drawn.filter(function (d) { return d.line.s === start; })[0];
      if (item) $(this).find(".tw-clip").css("max-height", item.rows * g_rowHeight + "px");
    });
    document.getElementById("logArea").scrollTop = 0;
  }

  function toggleWholeLine(start) {
    var log = g_currentLog;
    if (!log) return;
    if (log.openLine === start) closeWholeLine(log); else showWholeLine(log, start);
  }

  // Copies the open line's text: the clipboard interface where the page
  // may use it, else the selected text of the panel.
  function copyWholeLine(button) {
    var log = g_currentLog, line = log && log.openLine !== null ? drawnLine(log, log.openLine) : null;
    if (!line) return;
    function copied(ok) {
      $(button).find(".tw-line-copy-text").text(ok ? " Copied" : " Select and copy by hand");
    }
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(line.v).then(function () { copied(true); }, function () { copied(copySelected(button)); });
    } else {
      copied(copySelected(button));
    }
  }

  function copySelected(button) {
    var full = $(button).closest(".tw-line-panel-box").find(".tw-line-text")[0];
    if (!full || !window.getSelection) return false;
    var range = document.createRange();
    range.selectNodeContents(full);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    try { return document.execCommand("copy"); } catch (e) { return false; }
  }

  // Writes a row's text as text nodes, with the ranges [start, end, ...]
  // marked as search hits. Spaces show as non-breaking spaces; an empty line
  // is a line break.
  // keepSpaces leaves spaces as they are (a whole line's panel wraps at them).
  function fillCell(cell, value, ranges, keepSpaces) {
    while (cell.firstChild) cell.removeChild(cell.firstChild);
    if (value.length === 0) {
      cell.appendChild(document.createElement("br"));
      return;
    }
    var shown = keepSpaces ? value : value.replace(/ /g, "\u00a0");
    if (!ranges || !ranges.length) {
      cell.appendChild(document.createTextNode(shown));
      return;
    }
    var at = 0;
    for (var i = 0; i + 1 < ranges.length; i += 2) {
      var start = ranges[i], end = ranges[i + 1];
      if (start < at || end <= start) continue;
      if (start > at) cell.appendChild(document.createTextNode(shown.substring(at, start)));
      var mark = document.createElement("mark");
      mark.className = "tw-hit";
      mark.textContent = shown.substring(start, end);
      cell.appendChild(mark);
      at = end;
    }
    if (at < shown.length) cell.appendChild(document.createTextNode(shown.substring(at)));
  }

  // Plain text is highlighted here at once: a literal pattern runs in linear
  // time. Regular expressions are the user's own and may backtrack without
  // end, so they run in a worker with a deadline (highlightRegex).
  function plainMatcher(log) {
    if (!log.searchText || log.searchRegex) return null;
    var re = new RegExp(escapeRegExp(log.searchText), log.searchMatchCase ? "g" : "gi");
    return function (value) { return matchRanges(re, value); };
  }

  function matchRanges(re, value) {
    var ranges = [], match;
    re.lastIndex = 0;
    while ((match = re.exec(value)) !== null) {
      if (match[0].length === 0) { re.lastIndex++; continue; }
      ranges.push(match.index, match.index + match[0].length);
    }
    return ranges;
  }

  // The worker script lies beside this one (same origin, so a strict
  // content security policy still allows it).
  var HIGHLIGHT_WORKER_URL = (function () {
    var self = document.currentScript && document.currentScript.src;
    return self ? self.replace(/[^\/]*$/, "tarnwick.highlight.js") : "/tarnwick/js/tarnwick.highlight.js";
  })();
  var g_highlightWorker = null;
  var g_highlightReady = false; // the worker has loaded its script
  var g_highlightToken = 0;
  var g_highlightTimer = null;
  function highlightWorker() {
    if (!g_highlightWorker) {
      try {
        g_highlightWorker = new Worker(HIGHLIGHT_WORKER_URL);
      } catch (e) {
        return null;
      }
      g_highlightReady = false;
      var worker = g_highlightWorker;
      worker.onerror = function () {
        if (g_highlightWorker === worker) g_highlightWorker = null;
      };
    }
    return g_highlightWorker;
  }

  // Highlights the drawn text of a regex search off the page's thread. A
  // pattern that does not compile, or takes longer than the deadline,
  // highlights nothing: the server has already decided what matched. The
  // deadline counts from when the worker can run the job, not from its
  // start: fetching and starting the script on a busy machine may by itself
  // take longer than the deadline.
  function highlightRegex(log, jobs) {
    var worker = highlightWorker();
    if (!worker) return;
    var token = ++g_highlightToken;
    clearTimeout(g_highlightTimer);
    function startDeadline() {
      g_highlightTimer = setTimeout(function () {
        if (token !== g_highlightToken || g_highlightWorker !== worker) return;
        worker.terminate();
        g_highlightWorker = null;
      }, HIGHLIGHT_TIMEOUT_MS);
    }
    if (g_highlightReady) startDeadline();
    worker.onmessage = function (event) {
      var data = event.data;
      if (!data) return;
      if (data.ready) {
        g_highlightReady = true;
        if (token === g_highlightToken) startDeadline();
        return;
      }
      if (data.token !== token) return;
      clearTimeout(g_highlightTimer);
      if (!data.ranges || !isCurrent(log)) return;
      jobs.forEach(function (job, i) {
        if (job.cell.isConnected && data.ranges[i] && data.ranges[i].length) {
          fillCell(job.cell, job.text, data.ranges[i], job.keepSpaces);
          if (job.keepSpaces) scrollToFirstHit(job.cell);
        }
      });
    };
    worker.postMessage({
      token: token,
      source: log.searchText,
      flags: log.searchMatchCase ? "g" : "gi",
      texts: jobs.map(function (job) { return job.text; })
    });
  }

  // ===== Tool bar, footer and slider ========================================

  function updateBusy() {
    var busy = g_currentLog !== null && g_currentLog.currentGetLinesRequest !== null;
    $("#footerBusy").toggleClass("active", busy);
  }

  function setIcon($button, icon) {
    $button.empty().append($("<i>").addClass("fas " + icon).attr("aria-hidden", "true"));
  }

  function updateToolbar() {
    var log = g_currentLog;
    var usable = log !== null && log.loaded;
    var following = usable && log.tailWS !== null;
    var moves = usable && !following;
    $("#firstPage, #prevPage, #nextPage, #lastPage").prop("disabled", !moves);
    var $follow = $("#follow");
    $follow.prop("disabled", !(usable && log.supportsTail));
    var label = following ? "Pause" : "Follow";
    if ($follow.attr("aria-label") !== label) {
      $follow.attr({ "aria-label": label, title: label }).toggleClass("active", following);
      setIcon($follow, following ? "fa-pause" : "fa-play");
    }
    $("#followStatus").toggleClass("active", following);
    $("#toolBar").toggleClass("tw-dimmed", log === null).toggleClass("tw-following", following);
    $("#searchBar input, #searchBar button").prop("disabled", !usable || following);
    $("#refetchLog").toggleClass("d-none", !(log && isDownloaded(log))).prop("disabled", !canRefetch(log));
    var exportable = usable && !log.logDescriptor.isVirtual();
    $("#exportLog").toggleClass("disabled", !exportable).attr("aria-disabled", String(!exportable));
    $("#openNewFile").toggleClass("disabled", log === null);
    $("#bookmarksMenu").toggleClass("disabled", !usable || following);
    if (g_slider && g_sliderEnabled !== moves) {
      g_sliderEnabled = moves;
      g_slider.slider(moves ? "enable" : "disable");
    }
    if (usable && !following) updateSearchBar();
  }

  function updateFooter() {
    var log = g_currentLog;
    if (!log) return;
    var sizeLabel;
    if (!log.loaded) {
      sizeLabel = log.downloadPercent >= 0 ? "Loading " + log.downloadPercent + "% ..." : "Loading...";
    } else {
      sizeLabel = log.size === 0 ? "EMPTY" : sizeText(log.size);
    }
    $("#footerSize").text(sizeLabel);
    var d = log.logDescriptor;
    var path = d.isVirtual() ? SERVICE_LOG_LABEL : placeOf(d, log.filePath);
    $("#footerPath").text(path).attr("title", path);
    var drive = /^[A-Za-z]:/.test(log.filePath) ? log.filePath.substring(0, 2).toUpperCase() : "";
    $("#footerBadge").text(d.isLocal() && drive ? drive : d.protoText);
  }

  function sliderPosition(log) {
    if (!log.lines.length || log.lines[0].s === 0 || !log.size) return 0;
    var last = log.lines[log.lines.length - 1].e;
    return Math.max(0, Math.min(SLIDER_MAX, Math.floor(last / log.size * SLIDER_MAX)));
  }

  // The slider lays itself out when its value is set: only when it moved.
  function updateSlider() {
    if (!g_slider || !g_currentLog) return;
    var value = sliderPosition(g_currentLog);
    if (value !== g_slider.slider("getValue")) g_slider.slider("setValue", value, false, false);
  }

  // ===== Navigation =========================================================

  function canMove(log) {
    return log !== null && log.loaded && log.tailWS === null;
  }

  function nextPage() {
    var log = g_currentLog;
    if (!canMove(log)) return;
    var from = log.lines.length ? log.lines[log.lines.length - 1].e + 1 : 0;
    getLines(log, from, "forward");
  }

  function atTop(log) {
    return !log.lines.length || log.lines[0].s === 0;
  }

  function previousPage() {
    var log = g_currentLog;
    if (!canMove(log) || atTop(log)) return;
    var from = log.lines[0].s - 1;
    getLines(log, from, from <= 0 ? "forward" : "backward");
  }

  function nextLines(n) {
    var log = g_currentLog;
    if (!canMove(log)) return;
    if (!log.lines.length) { getLines(log, 0, "forward"); return; }
    var line = log.lines.length >= n ? log.lines[n - 1] : log.lines[0];
    getLines(log, line.e + 1, "forward");
  }

  function previousLines(n) {
    var log = g_currentLog;
    if (!canMove(log) || atTop(log)) return;
    var count = log.lines.length;
    var line = count >= n ? log.lines[count - n] : log.lines[count - 1];
    var from = line.s - 1;
    getLines(log, from, from <= 0 ? "forward" : "backward");
  }

  function firstPage() {
    if (canMove(g_currentLog)) getLines(g_currentLog, 0, "forward");
  }

  function lastPage() {
    if (canMove(g_currentLog)) getLines(g_currentLog, -1, "end");
  }

  function sliderJump(value) {
    if (canMove(g_currentLog)) getLines(g_currentLog, Math.max(0, Math.min(SLIDER_MAX, integer(value))), "seek");
  }

  function repaint(log) {
    log.needsRepaint = false;
    if (log.tailWS) {
      drawPage(log, log.lines, "end", null);
      if (isCurrent(log)) renderLog(log);
      return;
    }
    if (!log.loaded) return;
    getLines(log, log.lines.length ? log.lines[0].s : 0, "forward");
  }

  // ===== Search =============================================================

  function searchForward(from) {
    var log = g_currentLog;
    if (!log || !log.loaded || log.tailWS || !log.searchText) return;
    getLines(log, from, "searchforward");
  }

  function searchBackward(from) {
    var log = g_currentLog;
    if (!log || !log.loaded || log.tailWS || !log.searchText || !log.lines.length) return;
    getLines(log, from, "searchbackward");
  }

  // A new text (or new options) starts over: nothing found yet.
  function takeSearchText(log, value) {
    log.searchText = value;
    log.searchHit = -1;
    log.searchError = "";
  }

  function applySearch() {
    var log = g_currentLog;
    if (!log) return;
    var value = $("#searchText").val();
    if (!$.trim(value)) { resetSearch(); return; }
    takeSearchText(log, value);
    searchForward(log.lines.length ? log.lines[0].s : 0);
  }

  function applySearchBackward() {
    var log = g_currentLog;
    if (!log || !log.lines.length) return;
    var value = $("#searchText").val();
    if (!$.trim(value)) { resetSearch(); return; }
    takeSearchText(log, value);
    searchBackward(log.lines[log.lines.length - 1].e - 1);
  }

  // Whether the text in the box is the one whose search found a line: then
  // Enter and Shift+Enter move to the next and previous match.
  function searchHasFound(log) {
    return log !== null && log.searchText !== "" && log.searchText === $("#searchText").val() && log.searchHit >= 0;
  }

  function onSearchEnter(backward) {
    var log = g_currentLog;
    if (searchHasFound(log)) {
      if (backward) searchPrevious(); else searchNext();
    } else if (backward) {
      applySearchBackward();
    } else {
      applySearch();
    }
  }

  function searchNext() {
    var log = g_currentLog;
    if (!log || !log.searchText) return;
    var line = log.lines.length > 1 ? log.lines[1] : log.lines[0];
    searchForward(line ? line.s : 0);
  }

  function searchPrevious() {
    var log = g_currentLog;
    if (!log || !log.searchText || !log.lines.length) return;
    searchBackward(log.lines[0].s - 1);
  }

  function repeatSearch() {
    var log = g_currentLog;
    if (!log || !$("#searchText").val()) return;
    if (!log.searchText || log.searchText !== $("#searchText").val()) { applySearch(); return; }
    if (log.searchDirectionForward) searchNext(); else searchPrevious();
  }

  function toggleSearchOption(name, $button) {
    var log = g_currentLog;
    if (!log) return;
    log[name] = !log[name];
    $button.attr("aria-pressed", String(log[name])).toggleClass("active", log[name]);
    log.searchHit = -1;
    if ($.trim($("#searchText").val())) applySearch();
  }

  function resetSearch() {
    var log = g_currentLog;
    $("#searchText").val("");
    if (!log) return;
    abortLinesRequest(log);
    updateBusy();
    log.searchText = "";
    log.searchHit = -1;
    log.searchError = "";
    log.searchFound = true;
    log.searchForwardEnabled = false;
    log.searchBackwardEnabled = false;
    log.searchInProgress = false;
    log.searchDirectionForward = true;
    updateSearchBar();
    repaint(log);
  }

  function updateSearchBar() {
    var log = g_currentLog;
    if (!log) {
      $("#searchText").val("");
      $("#searchSpinner").removeClass("active");
      $("#searchStatus").text("").removeClass("tw-search-error");
      $("#searchText").removeClass("is-invalid").removeAttr("aria-invalid title");
      $("#searchNext, #searchPrev, #searchReset").prop("disabled", true);
      $("#searchMatchCase, #searchRegex, #searchWholeWord").attr("aria-pressed", "false").removeClass("active");
      return;
    }
    var usable = log.loaded && !log.tailWS;
    $("#searchSpinner").toggleClass("active", log.searchInProgress);
    var invalid = log.searchError !== "" && !log.searchInProgress;
    $("#searchStatus")
      .text(invalid ? log.searchError : log.searchText && !log.searchFound && !log.searchInProgress ? "Not found" : "")
      .toggleClass("tw-search-error", invalid);
    $("#searchText").toggleClass("is-invalid", invalid).attr("aria-invalid", String(invalid));
    if (invalid) $("#searchText").attr("title", log.searchError); else $("#searchText").removeAttr("title");
    $("#searchNext").prop("disabled", !usable || !log.searchText || !log.searchForwardEnabled);
    $("#searchPrev").prop("disabled", !usable || !log.searchText || !log.searchBackwardEnabled);
    $("#searchReset").prop("disabled", !usable || !log.searchText);
    [["searchMatchCase", log.searchMatchCase], ["searchRegex", log.searchRegex], ["searchWholeWord", log.searchWholeWord]]
      .forEach(function (pair) {
        $("#" + pair[0]).attr("aria-pressed", String(pair[1])).toggleClass("active", pair[1]);
      });
  }

  // ===== Following ==========================================================

  function startFollow(log) {
    if (!log || !log.loaded || !log.supportsTail || log.tailWS) return;
    abortLinesRequest(log);
    log.searchInProgress = false;
    log.followError = "";
    if (isCurrent(log)) renderNotice();
    var conn = new WSConn(REST + "tail?lineCount=" + g_linesHeight + "&file=" + encodeURIComponent(log.filePath) +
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
      var lines = arrived.length < g_linesHeight ? log.lines.concat(arrived).slice(-g_linesHeight) : arrived;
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
  function followFailed(log, msg) {
    stopFollow(log);
    log.followError = msg || "The log could not be read any more.";
    log.followErrorHidden = false;
    if (isCurrent(log)) renderNotice();
  }

  function stopFollow(log) {
    if (!log || !log.tailWS) return;
    var conn = log.tailWS;
    log.tailWS = null;
    log.tailing = false;
    conn.disconnect();
    if (isCurrent(log)) updateToolbar();
    scheduleFragmentForLines();
  }

  // ===== Bookmarks ==========================================================

  function toggleBookmark(log, start) {
    var line = null;
    for (var i = 0; i < log.lines.length; i++) if (log.lines[i].s === start) line = log.lines[i];
    if (!line) return;
    if (log.lineMarkersTable[start]) {
      delete log.lineMarkersTable[start];
      log.lineMarkers = log.lineMarkers.filter(function (m) { return m.s !== start; });
    } else {
      log.lineMarkers.push(line);
      log.lineMarkersTable[start] = line;
      while (log.lineMarkers.length > MAX_MARKERS) delete log.lineMarkersTable[log.lineMarkers.shift().s];
    }
    saveBookmarks(log);
    $("#logView tr.tw-row[data-s]").each(function () {
      $(this).toggleClass("tw-marked", !!log.lineMarkersTable[this.getAttribute("data-s")]);
    });
    drawBookmarksMenu();
  }

  // Bookmarks are kept in this browser, per log (source id and file), so a
  // reload or a tab opened again finds them. What is stored is read back as
  // untrusted: anything that is not a line record is dropped.
  function bookmarksKey(log) {
    return BOOKMARKS_KEY_PREFIX + log.hash;
  }

  function loadBookmarks(log) {
    var stored;
    try {
      stored = JSON.parse(window.localStorage.getItem(bookmarksKey(log)) || "[]");
    } catch (e) {
      return;
    }
    if (!$.isArray(stored)) return;
    stored.filter(validLine).slice(-MAX_MARKERS).forEach(function (line) {
      if (log.lineMarkersTable[line.s]) return;
      var kept = { v: text(line.v).substring(0, BOOKMARK_TEXT_CHARS), l: text(line.l), s: line.s, e: line.e };
      log.lineMarkers.push(kept);
      log.lineMarkersTable[kept.s] = kept;
    });
  }

  function saveBookmarks(log) {
    try {
      if (!log.lineMarkers.length) { window.localStorage.removeItem(bookmarksKey(log)); return; }
      window.localStorage.setItem(bookmarksKey(log), JSON.stringify(log.lineMarkers.map(function (line) {
        return { v: line.v.substring(0, BOOKMARK_TEXT_CHARS), l: line.l, s: line.s, e: line.e };
      })));
    } catch (e) {
      /* storage full or switched off: the bookmarks last as long as the page */
    }
  }

  function drawBookmarksMenu() {
    var log = g_currentLog, $items = $("#bookmarkItems").empty();
    var markers = log ? log.lineMarkers : [];
    markers.forEach(function (line, i) {
      var preview = line.v.length > 60 ? line.v.substring(0, 60) + "\u2026" : line.v;
      $("<a class=\"dropdown-item tw-bookmark-item\" href=\"#\">")
        .attr("data-s", line.s)
        .append($("<span class=\"tw-bookmark-name\">").text("Bookmark #" + (i + 1)))
        .append($("<span class=\"tw-bookmark-preview\">").text(preview))
        .appendTo($items);
    });
    $("#noBookmarks").toggle(markers.length === 0);
    $("#clearBookmarks").toggleClass("disabled", markers.length === 0);
  }

  function goToBookmark(start) {
    if (canMove(g_currentLog)) getLines(g_currentLog, start, "forward");
  }

  function clearBookmarks() {
    var log = g_currentLog;
    if (!log) return;
    log.lineMarkers = [];
    log.lineMarkersTable = {};
    saveBookmarks(log);
    $("#logView tr.tw-marked").removeClass("tw-marked");
    drawBookmarksMenu();
  }

  // ===== Tabs and the address fragment ======================================

  function tabLabelOf(log) {
    if (log.logDescriptor.isVirtual()) return SERVICE_LOG_LABEL;
    return fileNameOf(log.filePath) || log.filePath;
  }

  function addTab(log) {
    var $item = $("<li class=\"nav-item tw-log-tab-item\">").attr("id", log.tabId);
    var d = log.logDescriptor;
    var $link = $("<a class=\"nav-link\" href=\"#\" role=\"tab\">")
      .attr({ "data-hash": log.hash, title: d.isVirtual() ? SERVICE_LOG_LABEL : placeOf(d, log.filePath) })
      .append($("<span class=\"tw-tab-state\" aria-hidden=\"true\">"), $("<span class=\"tw-tab-label\">").text(tabLabelOf(log)));
    if (d.isRemote() && d.server) $link.append($("<span class=\"tw-tab-host\">").text(d.server));
    var $close = $("<button type=\"button\" class=\"tw-tab-close\" aria-label=\"Close tab\" title=\"Close tab\">")
      .append($("<span aria-hidden=\"true\">").text("\u00d7"));
    $item.append($link, $close);
    if (log.logDescriptor.isVirtual()) {
      $link.prepend($("<i class=\"fas fa-exclamation-circle tw-tab-icon\" aria-hidden=\"true\">"));
      $("#logTabs").prepend($item);
    } else {
      $item.insertBefore($("#logTabs .tw-new-tab-item"));
    }
    $link.on("click", function (e) { e.preventDefault(); showTab(log); });
    $close.on("click", function (e) { e.preventDefault(); e.stopPropagation(); closeLog(log); });
    onTabRowChanged();
  }

  function showTab(log) {
    if (!isOpen(log)) return;
    g_currentLog = log;
    $("#logTabs .nav-link").removeClass("active").attr("aria-selected", "false");
    $("#" + log.tabId + " .nav-link").addClass("active").attr("aria-selected", "true");
    $(document.body).removeClass("tw-no-log");
    $("#searchText").val(log.searchText);
    drawBookmarksMenu();
    renderLog(log);
    if (log.needsRepaint) repaint(log);
    updateToolbar();
    updateSearchBar();
    updateFooter();
    updateSlider();
    updateBusy();
    renderNotice();
    pushFragment();
  }

  function showNewFileTab() {
    g_currentLog = null;
    $("#logTabs .nav-link").removeClass("active").attr("aria-selected", "false");
    $("#newFileTabLink").addClass("active").attr("aria-selected", "true");
    $(document.body).addClass("tw-no-log");
    drawBookmarksMenu();
    updateToolbar();
    updateSearchBar();
    updateBusy();
    renderNotice();
    drawSourceList();
    pushFragment();
  }

  // Ends everything a log has running and takes away its tab.
  function removeLog(log) {
    stopFollow(log);
    if (log.fetchWS) { var fetch = log.fetchWS; log.fetchWS = null; fetch.disconnect(); }
    abortLinesRequest(log);
    g_openLogs.splice(g_openLogs.indexOf(log), 1);
    $("#" + log.tabId).remove();
    if (isCurrent(log)) g_currentLog = null;
  }

  function closeLog(log) {
    if (!isOpen(log)) return;
    removeLog(log);
    showNewFileTab();
    onTabRowChanged();
  }

  function closeAllTabs() {
    g_openLogs.slice().forEach(removeLog);
    showNewFileTab();
    onTabRowChanged();
  }

  function fragmentText() {
    var entries = g_openLogs.map(function (log) {
      return log.hash + HASH_SEP + log.position + (log.tailWS ? HASH_SEP + FOLLOW_MARK : "");
    });
    var value = entries.join(",");
    if (g_currentLog) value += "&s=" + g_openLogs.indexOf(g_currentLog);
    return value;
  }

  // Opening, showing and closing a tab add a history entry; moving through
  // a log only updates the current one, so Back is not a walk through pages.
  function pushFragment() {
    if (!g_fragmentRestored) return;
    clearTimeout(g_fragmentTimer);
    g_fragmentTimer = null;
    var hash = "#" + fragmentText();
    if (window.location.hash !== hash) window.history.pushState(null, "", hash);
    g_lastFragmentWrite = Date.now();
  }

  function scheduleFragmentForLines() {
    if (g_fragmentTimer || !g_fragmentRestored) return;
    var wait = Math.max(0, FRAGMENT_LINES_MS - (Date.now() - g_lastFragmentWrite));
    g_fragmentTimer = setTimeout(function () {
      g_fragmentTimer = null;
      var hash = "#" + fragmentText();
      if (window.location.hash !== hash) window.history.replaceState(null, "", hash);
      g_lastFragmentWrite = Date.now();
    }, wait);
  }

  // Reopens the tabs of the address fragment: "<id>|<file>|<position>,...&s=<index>",
  // where a followed log's entry ends with "|f" and is followed again.
  function restoreFromFragment() {
    var value = window.location.hash.replace(/^#/, "");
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
      var descriptor = findDescriptor(parts[0] || "");
      if (!descriptor || parts[0] === "") return;
      var file = base64UrlDecode(parts[1] || "");
      if (!file && descriptor.isMultiple() && !descriptor.isVirtual()) return;
      var position = /^\d{1,16}$/.test(parts[2] || "") ? parseInt(parts[2], 10) : 0;
      wanted.push({ descriptor: descriptor, file: file, position: position, focus: i === selected,
        follow: parts[3] === FOLLOW_MARK });
    });
    // More logs than tabs: those past the limit are refused as any other
    // open would be, and the service log that says so is what is shown.
    var opening = [], overflow = false;
    wanted.forEach(function (w) {
      var key = w.descriptor.id + HASH_SEP + w.file;
      if (findOpenLog(w.descriptor, w.file) || opening.indexOf(key) >= 0) return;
      if (g_openLogs.length + opening.length >= MAX_OPEN_TABS && !w.descriptor.isVirtual()) overflow = true;
      else opening.push(key);
    });
    var shown = false;
    wanted.forEach(function (w) {
      var focus = w.focus && !overflow;
      var options = { from: w.position, action: "forward", focus: focus, skipRecentList: true, follow: w.follow };
      if (openFile(w.descriptor, w.file, options) && focus) shown = true;
    });
    g_fragmentRestored = true;
    if (!shown) showNewFileTab();
    pushFragment();
  }

  // ===== Opening ============================================================

  function findOpenLog(descriptor, file) {
    var path = file ? descriptor.basePath + file : descriptor.path;
    for (var i = 0; i < g_openLogs.length; i++) {
      var log = g_openLogs[i];
      if (log.logDescriptorId === descriptor.id && log.filePath === path) return log;
    }
    return null;
  }

  // Opens a source (and, for a folder or pattern, one of its files) in a
  // tab, or brings its tab forward. Options: action ("forward", or "end" for
  // the service log), from, focus (default true), skipRecentList.
  function openFile(descriptor, file, options) {
    var defaults = descriptor.isVirtual() ? { action: "end", from: -1 } : { action: "forward", from: 0 };
    var opts = $.extend({ focus: true, skipRecentList: false }, defaults, options || {});
    closeOpenDialog();
    if (descriptor.isNew) {
      descriptor.isNew = false;
      redrawSource(descriptor);
    }
    var log = findOpenLog(descriptor, file);
    if (log) {
      if (opts.focus) showTab(log);
      if (log.loaded && !log.tailWS) getLines(log, opts.from, opts.action);
      pushFragment();
      return log;
    }
    if (g_openLogs.length >= MAX_OPEN_TABS && !descriptor.isVirtual()) {
      postForm(REST + "logError", { msg: "tooManyOpenTabs" }).always(function (answer, status, xhr) {
        if (status !== "success" && restFailure(answer)) return;
        showErrorTab();
      });
      return null;
    }
    log = new LogFile(descriptor, file);
    log.position = Math.max(0, integer(opts.from));
    log.followOnLoad = !!opts.follow && log.supportsTail;
    g_openLogs.push(log);
    addTab(log);
    requestOpen(log, opts);
    return log;
  }

  // Asks the service to open a log of a tab (again, after a failure that
  // may pass: a remote log is then downloaded afresh).
  function requestOpen(log, opts) {
    function retry() { if (isDownloaded(log)) refetchLog(log, opts); else requestOpen(log, opts); }
    function trouble(cause) {
      if (opts.focus && !isCurrent(log)) showTab(log);
      logTrouble(log, cause, retry);
    }
    $.ajax({
      url: REST + "openLog", method: "GET", dataType: "json",
      data: { file: log.filePath, id: log.logDescriptorId, skipRecentList: String(!!opts.skipRecentList) }
    }).done(function (answer) {
      if (!isOpen(log)) return;
      if (answer && answer.ok === true) {
        if (answer.ready === true) logReady(log, opts); else followDownload(log, opts);
        return;
      }
      if (answer && answer.transient === true) { trouble(text(answer.cause)); return; }
      logFailed(log);
    }).fail(function (xhr) {
      if (restFailure(xhr) || !isOpen(log)) return;
      if (mayPassStatus(xhr)) trouble(serviceFailureText(xhr)); else logFailed(log);
    });
  }

  function logReady(log, opts) {
    if (opts.focus) showTab(log);
    // A log becomes a recent file once its first page arrived: one that
    // fails to open is none.
    log.pendingRecent = !log.logDescriptor.isVirtual() && !opts.skipRecentList;
    getLines(log, opts.from, opts.action);
    pushFragment();
  }

  // A remote file being downloaded: progress arrives over the status socket
  // until the copy is ready. With opts.refetch the log is fetched again:
  // its lines stay readable meanwhile, and are read again from the new copy
  // once it is complete. A failure keeps the tab: the reason is shown with
  // a Retry, unless the log cannot be read at all (a first download that
  // failed for good).
  function followDownload(log, opts) {
    var conn = new WSConn(REST + "fetchStatus?id=" + encodeURIComponent(log.logDescriptorId) +
      "&file=" + encodeURIComponent(log.filePath) + (opts.skipRecentList || opts.refetch ? "&skipRecentList=true" : ""));
    conn.setReconnect(false);
    log.fetchWS = conn;
    startDownload(log, !!opts.refetch);
    function retry() { if (opts.refetch) refetchLog(log); else refetchLog(log, opts); }
    function finish() {
      log.fetchWS = null;
      conn.disconnect();
      endDownload(log);
    }
    conn.onConnect = function () {
      if (log.fetchWS === conn && opts.focus) showTab(log);
    };
    conn.onMessage = function (message) {
      if (log.fetchWS !== conn) return;
      if (typeof message.percent === "number" && isFinite(message.percent)) {
        log.downloadPercent = Math.max(0, Math.min(100, Math.floor(message.percent)));
        if (isCurrent(log)) updateFooter();
      }
      noteProgress(log, message);
      if (message.ok === false) {
        finish();
        if (message.transient === true || opts.refetch) {
          logTrouble(log, text(message.cause) || "The download failed.", retry);
        } else {
          logFailed(log);
        }
        return;
      }
      if (message.ready !== true) return;
      finish();
      if (opts.refetch) getLines(log, log.position, "forward"); else logReady(log, opts);
    };
    conn.onError = function () {
      if (log.fetchWS !== conn) return;
      finish();
      logTrouble(log, "The connection to the service was lost during the download.", retry);
    };
    // A close before the copy was reported ready ends the download's view.
    conn.onClose = conn.onError;
    conn.connect();
  }

  // ===== Downloads and failures that may pass ===============================

  // A log read from a downloaded copy (FTP, HTTP): it can be fetched again.
  function isDownloaded(log) {
    return log.logDescriptor.isRemote() && !log.supportsTail;
  }

  function canRefetch(log) {
    return !!log && log.loaded && isDownloaded(log) && !log.download && !log.fetchWS;
  }

  // Downloads a log again. Without openOpts its copy is renewed: the lines
  // stay readable until the new copy is complete. With them (the options
  // it was opened with) its first download, which failed or was cancelled,
  // starts again.
  function refetchLog(log, openOpts) {
    var first = !!openOpts;
    if (first ? !isOpen(log) || log.download || log.fetchWS : !canRefetch(log)) return;
    clearTrouble(log);
    startDownload(log, !first);
    function retry() { refetchLog(log, openOpts); }
    postForm(REST + "refetchLog", { id: log.logDescriptorId, file: log.filePath }).done(function (answer) {
      if (!isOpen(log)) return;
      endDownload(log);
      if (answer && answer.ok === true) {
        if (answer.ready !== true) followDownload(log, first ? openOpts : { refetch: true, focus: false });
        else if (first) logReady(log, openOpts);
        else getLines(log, log.position, "forward");
        return;
      }
      if (first && !(answer && answer.transient === true)) { logFailed(log); return; }
      var cause = answer && (answer.cause || answer.reason);
      logTrouble(log, cause === "notFound" ? "The source or the file is not there any more." : text(cause), retry);
    }).fail(function (xhr) {
      if (restFailure(xhr) || !isOpen(log)) return;
      endDownload(log);
      logTrouble(log, serviceFailureText(xhr), retry);
    });
  }

  // Stops the running download of a log; the status socket then reports
  // how it ended.
  function cancelDownload(log) {
    if (!log || !log.download || log.download.cancelling) return;
    log.download.cancelling = true;
    renderNotice();
    postForm(REST + "cancelFetch", { id: log.logDescriptorId, file: log.filePath }).fail(function (xhr) {
      if (restFailure(xhr) || !log.download) return;
      log.download.cancelling = false;
      if (isCurrent(log)) renderNotice();
    });
  }

  function startDownload(log, refetch) {
    if (!log.download) log.download = { refetch: refetch, fetched: 0, size: 0, samples: [], cancelling: false };
    showLogState(log);
  }

  function endDownload(log) {
    log.download = null;
    showLogState(log);
  }

  // One status message: the bytes so far, and the rate over the last
  // seconds of the download.
  function noteProgress(log, message) {
    var d = log.download;
    if (!d) return;
    d.fetched = Math.max(0, Number(message.fetched) || 0);
    d.size = Math.max(0, Number(message.size) || 0);
    // The rate counts from the first bytes: the time spent connecting and
    // logging in is no transfer, and would show a rate of nothing.
    if (d.fetched > 0) {
      var now = Date.now();
      d.samples.push({ at: now, fetched: d.fetched });
      while (d.samples.length > 2 && now - d.samples[0].at > RATE_WINDOW_MS) d.samples.shift();
    }
    if (isCurrent(log)) renderNotice();
  }

  function rateOf(d) {
    if (d.samples.length < 2) return -1;
    var first = d.samples[0], last = d.samples[d.samples.length - 1];
    return last.at - first.at >= RATE_MIN_SPAN_MS ? (last.fetched - first.fetched) * 1000 / (last.at - first.at) : -1;
  }

  // A request that failed for a reason that may pass: no answer (the
  // service restarting, the network), or the service busy or failing. A
  // refusal of the request itself (400, 404) does not pass by asking again.
  function mayPassStatus(xhr) {
    var status = (xhr && xhr.status) || 0;
    return status === 0 || status === 408 || status === 429 || status >= 500;
  }

  function serviceFailureText(xhr) {
    var status = xhr && xhr.status;
    return status ? "The service answered " + status + (xhr.statusText ? " " + xhr.statusText : "") + "."
                  : "The service could not be reached.";
  }

  // A failure that may pass: the tab stays with its lines and position,
  // and shows why, with a Retry. The service has written the reason to the
  // service log as well.
  function logTrouble(log, cause, retry) {
    if (!isOpen(log)) return;
    log.problem = { cause: cause || "The log could not be read just now.", retry: retry };
    showLogState(log);
    if (isCurrent(log)) updateToolbar();
  }

  function clearTrouble(log) {
    if (!log.problem) return;
    log.problem = null;
    showLogState(log);
  }

  function retryLog(log) {
    if (!log || !log.problem) return;
    var retry = log.problem.retry;
    clearTrouble(log);
    retry();
  }

  // The tab's mark (downloading, or a failure), and the notice when shown.
  function showLogState(log) {
    var $state = $("#" + log.tabId + " .tw-tab-state").empty().removeClass("tw-state-problem tw-state-download");
    var $link = $("#" + log.tabId + " .nav-link");
    // The tab's own tooltip, with the failure's reason below it while there is one.
    if ($link.attr("data-base-title") === undefined) $link.attr("data-base-title", $link.attr("title") || "");
    var title = $link.attr("data-base-title");
    if (log.download) {
      $state.addClass("tw-state-download").append(faIcon("fas fa-circle-notch fa-spin"));
    } else if (log.problem) {
      $state.addClass("tw-state-problem").append(faIcon("fas fa-exclamation-triangle"));
      title += "\n" + log.problem.cause;
    }
    $link.attr("title", title);
    if (isCurrent(log)) {
      renderNotice();
      updateToolbar();
    }
  }

  // Over the top of the current log's lines: its download (bytes, rate, a
  // bar and Cancel), its last failure that may pass (why, and Retry), or
  // why the service stopped its follow (and Follow again).
  function renderNotice() {
    var log = g_currentLog, $notice = $("#logNotice").empty();
    var d = log && log.download, problem = log && !d && log.problem && !log.problem.hidden && log.problem;
    var followError = log && !d && !problem && !log.tailWS && !log.followErrorHidden ? log.followError : "";
    $notice.toggleClass("tw-shown", !!(d || problem || followError)).toggleClass("tw-notice-problem", !!problem)
      .toggleClass("tw-notice-follow", !!followError);
    if (d) {
      var known = d.size > 0, percent = known ? Math.min(100, Math.floor(d.fetched / d.size * 100)) : 0;
      var rate = rateOf(d);
      $notice.append(
        $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-circle-notch fa-spin"),
          document.createTextNode(d.refetch ? "Fetching the log again" : "Downloading the log")),
        $("<div class=\"progress\">").append($("<div class=\"progress-bar\" role=\"progressbar\">")
          .toggleClass("progress-bar-striped progress-bar-animated", !known)
          .css("width", (known ? percent : 100) + "%")
          .attr({ "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": percent })),
        $("<div class=\"tw-notice-figures\">").append(
          $("<span class=\"tw-download-bytes\">").text(sizeText(d.fetched) + (known ? " of " + sizeText(d.size) + " (" + percent + "%)" : "")),
          $("<span class=\"tw-download-rate\">").text(rate >= 0 ? sizeText(rate) + "/s" : "")),
        $("<div class=\"tw-notice-actions\">").append(
          $("<button type=\"button\" class=\"btn btn-sm btn-outline-secondary\" id=\"downloadCancel\">")
            .text(d.cancelling ? "Cancelling..." : "Cancel").prop("disabled", d.cancelling)));
    } else if (problem) {
      $notice.append(
        $("<button type=\"button\" class=\"close tw-notice-hide\" id=\"noticeHide\" aria-label=\"Hide\" title=\"Hide\">")
          .append($("<span aria-hidden=\"true\">").text("\u00d7")),
        $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-exclamation-triangle"),
          document.createTextNode(log.loaded ? "The log could not be read just now" : "The log could not be opened just now")),
        $("<div class=\"tw-notice-cause\">").text(problem.cause),
        $("<div class=\"tw-notice-actions\">").append(
          $("<button type=\"button\" class=\"btn btn-sm btn-warning\" id=\"noticeRetry\">").text("Retry")));
    } else if (followError) {
      $notice.append(
        $("<button type=\"button\" class=\"close tw-notice-hide\" id=\"followNoticeHide\" aria-label=\"Hide\" title=\"Hide\">")
          .append($("<span aria-hidden=\"true\">").text("\u00d7")),
        $("<div class=\"tw-notice-title\">").append(faIcon("fas fa-exclamation-circle"),
          document.createTextNode("Following stopped")),
        $("<div class=\"tw-notice-cause\" id=\"followFailedText\">").text(followError),
        $("<div class=\"tw-notice-actions\">").append(
          $("<button type=\"button\" class=\"btn btn-sm btn-outline-danger\" id=\"followAgain\">").text("Follow again")));
    }
  }

  // An error of a log: its tab closes and the service log shows why.
  function logFailed(log) {
    if (!isOpen(log)) return;
    closeLog(log);
    showErrorTab();
  }

  function showErrorTab() {
    if (g_serviceLog) openFile(g_serviceLog, "", { action: "end", from: -1, skipRecentList: true });
  }

  function exportLink() {
    var log = g_currentLog;
    if (!log || !log.loaded || log.logDescriptor.isVirtual()) return null;
    return REST + "exportLog?file=" + encodeURIComponent(log.filePath) + "&id=" + encodeURIComponent(log.logDescriptorId);
  }

  // ===== Start-up ===========================================================

  function isEditable(target) {
    return $(target).is("input, textarea, select, [contenteditable=true]");
  }

  function onKeyDown(e) {
    if (isSettingsDialogOpen()) return;
    var ctrl = e.ctrlKey || e.metaKey, key = e.key;
    if (ctrl && (key === "f" || key === "F")) {
      e.preventDefault();
      $("#searchText").trigger("focus").trigger("select");
      return;
    }
    if ((ctrl && (key === "g" || key === "G")) || key === "F3") {
      e.preventDefault();
      if (e.shiftKey) { if (g_currentLog && g_currentLog.searchText) searchPrevious(); } else repeatSearch();
      return;
    }
    var inSearch = e.target && e.target.id === "searchText";
    if (inSearch && (e.shiftKey || ctrl || key === "Home" || key === "End")) return;
    if (!inSearch && isEditable(e.target)) return;
    if (!inSearch && key === "?" && !ctrl && !e.altKey) {
      e.preventDefault();
      openHelp();
      return;
    }
    if (!inSearch && key === "Escape" && g_currentLog && g_currentLog.openLine !== null) {
      closeWholeLine(g_currentLog);
      return;
    }
    // Inside a whole line's panel the keys scroll its text.
    if ($(e.target).closest(".tw-line-panel").length) return;
    if ($(e.target).closest(".dropdown-menu, [data-toggle=dropdown], .modal").length) return;
    var action = {
      PageDown: nextPage, PageUp: previousPage,
      ArrowDown: function () { nextLines(1); }, ArrowUp: function () { previousLines(1); },
      Home: firstPage, End: lastPage
    }[key];
    if (!action || !g_currentLog) return;
    e.preventDefault();
    action();
  }

  // The help page opens beside the dashboard, which keeps its tabs.
  function openHelp() {
    var link = document.getElementById("helpLink");
    window.open(link ? link.href : "/tarnwick/help", "_blank", "noopener");
  }

  function onWheel(e) {
    if (!g_currentLog || $(document.body).hasClass("tw-no-log")) return;
    // A whole line's panel scrolls its own text.
    if ($(e.target).closest(".tw-line-full").length) return;
    var delta = e.originalEvent.deltaY;
    if (!delta) return;
    e.preventDefault();
    if (delta > 0) nextLines(WHEEL_DELTA); else previousLines(WHEEL_DELTA);
  }

  function registerLogViewHandlers() {
    $(window).on("resize", debounce(function () {
      measureScreen();
      repaintAll();
    }, RESIZE_DEBOUNCE_MS));
    $(document).on("keydown", onKeyDown);
    $("#logArea").on("wheel", onWheel);
    $("#firstPage").on("click", firstPage);
    $("#prevPage").on("click", previousPage);
    $("#nextPage").on("click", nextPage);
    $("#lastPage").on("click", lastPage);
    $("#follow").on("click", function () {
      if (g_currentLog && g_currentLog.tailWS) stopFollow(g_currentLog); else startFollow(g_currentLog);
    });
    $("#refetchLog").on("click", function () { refetchLog(g_currentLog); });
    $("#logNotice").on("click", "#noticeRetry", function () { retryLog(g_currentLog); });
    // Hidden, the reason stays in the tab's mark and tooltip.
    $("#logNotice").on("click", "#noticeHide", function () {
      if (g_currentLog && g_currentLog.problem) g_currentLog.problem.hidden = true;
      renderNotice();
    });
    $("#logNotice").on("click", "#downloadCancel", function () { cancelDownload(g_currentLog); });
    $("#logNotice").on("click", "#followAgain", function () { startFollow(g_currentLog); });
    $("#logNotice").on("click", "#followNoticeHide", function () {
      if (g_currentLog) g_currentLog.followErrorHidden = true;
      renderNotice();
    });
    $("#exportLog").on("click", function (e) {
      var href = exportLink();
      if (!href) { e.preventDefault(); return; }
      this.setAttribute("href", href);
    });
    $("#searchText").on("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); onSearchEnter(e.shiftKey); }
      if (e.key === "Escape") { e.preventDefault(); resetSearch(); }
    });
    $("#searchBar").on("submit", function (e) { e.preventDefault(); });
    $("#searchApply").on("click", applySearch);
    $("#searchNext").on("click", searchNext);
    $("#searchPrev").on("click", searchPrevious);
    $("#searchReset").on("click", resetSearch);
    $("#searchMatchCase").on("click", function () { toggleSearchOption("searchMatchCase", $(this)); });
    $("#searchRegex").on("click", function () { toggleSearchOption("searchRegex", $(this)); });
    $("#searchWholeWord").on("click", function () { toggleSearchOption("searchWholeWord", $(this)); });
    $("#searchText").on("input", function () {
      var log = g_currentLog;
      if (log && log.searchError) { log.searchError = ""; updateSearchBar(); }
    });
    // The gutter bookmarks its line; the text is left to select and copy
    // as on any page.
    $("#logView").on("click", "tr.tw-row[data-s] td.tw-gutter", function () {
      if (g_currentLog) toggleBookmark(g_currentLog, Number($(this).parent().attr("data-s")));
    });
    $("#logView").on("click", "tr.tw-row[data-s] .tw-cut-mark", function (e) {
      e.preventDefault();
      toggleWholeLine(Number($(this).closest("tr").attr("data-s")));
    });
    $("#logView").on("click", ".tw-line-close", function () { closeWholeLine(g_currentLog); });
    $("#logView").on("click", ".tw-line-copy", function () { copyWholeLine(this); });
    $("#bookmarkItems").on("click", "a", function (e) {
      e.preventDefault();
      goToBookmark(Number(this.getAttribute("data-s")));
    });
    $("#bookmarksMenu").on("click", function (e) {
      if ($(this).hasClass("disabled")) { e.preventDefault(); e.stopPropagation(); }
    });
    $("#clearBookmarks").on("click", function (e) { e.preventDefault(); clearBookmarks(); });
    $("#closeAllTabs").on("click", function (e) { e.preventDefault(); closeAllTabs(); });
    $("#newFileTabLink").on("click", function (e) { e.preventDefault(); showNewFileTab(); });
    $("#openNewFile").on("click", function (e) {
      e.preventDefault();
      if (!$(this).hasClass("disabled")) showNewFileTab();
    });
  }

  function buildSlider() {
    g_slider = $("#positionSlider").slider({
      orientation: "vertical", min: 0, max: SLIDER_MAX, step: 1, value: 0, tooltip: "hide"
    });
    // While the handle is dragged a jump waits for a pause in the moves;
    // letting go (or a key, or a click on the track) jumps at once.
    var dragging = false, timer = null, sent = null;
    function jump(value) {
      clearTimeout(timer);
      timer = null;
      if (value === sent) return;
      sent = value;
      sliderJump(value);
    }
    g_slider.on("slideStart", function () { dragging = true; sent = null; });
    g_slider.on("change", function (event) {
      if (!dragging) return;
      var value = event && event.value && typeof event.value === "object" ? event.value.newValue : g_slider.slider("getValue");
      clearTimeout(timer);
      timer = setTimeout(function () { jump(value); }, SLIDER_DEBOUNCE_MS);
    });
    g_slider.on("slideStop", function (event) {
      dragging = false;
      jump(typeof event.value === "number" ? event.value : g_slider.slider("getValue"));
    });
    $("#sliderBox .slider-handle").attr({ "aria-label": "Position in the file", title: "Position in the file" });
  }

  function loadSettings() {
    $.ajax({ url: REST + "settings", method: "GET", dataType: "json" }).done(function (answer) {
      if (answer && answer.ok === true) {
        applySettings(answer);
        restoreFromFragment();
        loadRecentFiles($.isArray(g_curr.recentFiles) ? g_curr.recentFiles : []);
      } else {
        g_fragmentRestored = true;
        showNewFileTab();
      }
      document.body.setAttribute("data-ready", "true");
    }).fail(function (xhr) {
      if (restFailure(xhr)) return;
      g_fragmentRestored = true;
      showNewFileTab();
      document.body.setAttribute("data-ready", "true");
    });
  }

  function start() {
    if (g_curr.p !== "dashb") return;
    g_serviceLog = new LogDescriptor({ id: "log", proto: "virtual", path: SERVICE_LOG_LABEL });
    if (g_curr.hostname) $("#hostName").text(g_curr.hostname);
    buildSlider();
    $("#logTabs .tw-log-tab-item").remove();
    measureScreen();
    showNewFileTab();
    registerLogViewHandlers();
    initSources();
    loadSettings();
  }

  // ===== Source list, settings dialog, folder picker, recent files, =======
  // ===== view preferences ==================================================
  //
  // The new-file tab lists the sources of the settings in one of two
  // presentations (cards, or table rows in the classic view). Every item is
  // an element .tw-source with data-id = the source's hash id ("log" for the
  // service log); a single file opens through .tw-open, a folder or pattern
  // offers its files in select.tw-files and lists them again with
  // .tw-refresh. The settings dialog edits the sources and the login; its
  // folder picker browses this machine through the files endpoint. All of
  // it builds elements and sets their text: nothing from the server is
  // parsed as markup.

  var IMAGES = "/tarnwick/images/";
  var SERVICE_LOG_FOLDER = "/tarnwick/log/"; // how the service log's place reads on its item
  var LISTING_RETRY_MS = 1000;   // a listing that is not ready yet is asked for again after this
  var LISTING_REDRAW_MS = 1000;  // a local listing is quick: its spinner stays this long so the refresh is seen
  var SHORT_PATH_CHARS = 15;     // a folder's path beside its drop-down keeps its last characters
  var RECENT_PATH_CHARS = 70;    // a recent file's path in the menu keeps its last characters
  var SAVED_CLOSE_MS = 700;      // "Saved!" stays readable this long before the dialog closes
  var PICKER_SCROLL_MS = 500;    // the picker scrolls to its selection once the dialog has settled
  var PICKER_SLIDE_MS = 200;     // expanding and collapsing a folder
  var PICKER_TYPING_MS = 500;    // typing in the picker's path box selects once this pause has passed
  var MAX_PORT_NUMBER = 2147483647; // a larger number is no port the server can store
  var PROTOCOLS = ["LOCAL", "FTP", "SSH", "HTTP"];
  var DEFAULT_PORTS = { FTP: 21, SSH: 22 };
  var ELLIPSIS = "\u2026";

  var g_recentFiles = [];        // RecentFile, in the order they were added
  var g_recentSeq = 0;           // orders recent files opened within the same millisecond
  var g_picker = null;           // the folder picker's state while it is open
  var g_saveState = "idle";      // the settings dialog's save button: "idle", "saving" or "saved"
  var g_savedTimer = null;
  var g_removalWarned = "";      // the tabs a removal of sources would close, once said

  function faIcon(classes) {
    return $("<i aria-hidden=\"true\">").addClass(classes);
  }

  function picture(name, size, className) {
    return $("<img alt=\"\">").attr({ src: IMAGES + name, width: size, height: size }).addClass(className || "");
  }

  // The last max characters of value, with a leading ellipsis when cut.
  function tailOf(value, max) {
    return value.length > max ? ELLIPSIS + value.substring(value.length - max) : value;
  }

  function hasSources() {
    return g_settings.logDescriptors.length > 0;
  }

  // Without sources there is nothing to put in a table: the cards show the
  // welcome card instead, whatever the preference says.
  function classicViewShown() {
    return g_pref.viewMode === "classic" && hasSources();
  }

  // ----- Source list --------------------------------------------------------

  function hostLineOf(d) {
    if (d.isLocal() || d.isVirtual()) return text(g_curr.hostname);
    var scheme = d.proto === "http" ? d.scheme : d.proto;
    return scheme + "://" + d.server;
  }

  function pathLineOf(d) {
    return d.isVirtual() ? SERVICE_LOG_FOLDER : d.path;
  }

  function folderOf(d) {
    return d.isVirtual() ? SERVICE_LOG_FOLDER : (d.basePath || d.path);
  }

  // Folders show a folder (remote ones with the network mark, an empty one
  // dimmed); a single file shows a log, remote ones the globe; the service
  // log has its own picture.
  function sourcePictureOf(d) {
    if (d.isVirtual()) return { name: "fi2.svg", dim: false, label: "Service log" };
    var single = !d.isMultiple() || d.files.length === 1;
    if (single) return { name: d.isLocal() ? "log101.svg" : "logonet.svg", dim: false, label: "File" };
    return { name: d.isLocal() ? "clafol.svg" : "folnet.svg", dim: d.files.length === 0, label: "Folder" };
  }

  function openLink(d, file, label, tooltip) {
    return $("<a href=\"#\" class=\"tw-open\">").text(label).attr("title", tooltip).on("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      openFile(d, file);
    });
  }

  // The file part of an item: the link of a single file, "No files found",
  // the one file of a folder, or a drop-down of its files.
  function sourceFilesControl(d) {
    if (!d.isMultiple()) return openLink(d, "", fileNameOf(d.path) || d.path, folderOf(d));
    if (d.files.length === 0) {
      var note = !d.listed ? "Listing files..." : d.listFailed ? "Could not list files" : "No files found";
      return $("<span class=\"tw-no-files\">").text(note);
    }
    if (d.files.length === 1) return openLink(d, d.files[0], d.files[0], folderOf(d));
    var $select = $("<select class=\"custom-select custom-select-sm tw-files\">")
      .attr({ "aria-label": "Open a file of " + d.path, title: d.path });
    $("<option value=\"\" disabled selected>").text(d.files.length + " files").appendTo($select);
    d.files.forEach(function (name) {
      $("<option>").val(name).text(name).appendTo($select);
    });
    $select.on("click", function (e) { e.stopPropagation(); });
    $select.on("change", function () {
      var name = this.value;
      this.selectedIndex = 0;
      if (name) openFile(d, name);
    });
    return $select;
  }

  function refreshControl(d) {
    var $button = $("<button type=\"button\" class=\"btn btn-link btn-sm tw-refresh\">")
      .attr({ "aria-label": "Refresh", title: "Refresh" })
      .prop("disabled", d.listingFiles)
      .append(faIcon("fas fa-sync-alt" + (d.listingFiles ? " fa-spin" : "")));
    $button.on("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      refreshSource(d);
    });
    return $button;
  }

  function newBadge(d) {
    return d.isNew ? $("<span class=\"badge badge-pill tw-new-badge\">").text("New") : null;
  }

  function sourceCard(d) {
    var multi = d.isMultiple(), pic = sourcePictureOf(d);
    var $card = $("<div class=\"card tw-source tw-source-card\">").attr("data-id", d.id)
      .toggleClass("tw-new", d.isNew).toggleClass("tw-listing", d.listingFiles).toggleClass("tw-service-log", d.isVirtual())
      .attr("aria-busy", String(d.listingFiles));
    var $pic = picture(pic.name, 32, "tw-source-pic").toggleClass("tw-dim", pic.dim);
    var opensAll = !multi || d.files.length === 1;
    if (opensAll) {
      // The picture opens the file too; the link beside it is the one keyboards use.
      $pic = $("<a href=\"#\" class=\"tw-pic-link\" tabindex=\"-1\" aria-hidden=\"true\">").append($pic).on("click", function (e) {
        e.preventDefault();
        openFile(d, multi ? d.files[0] : "");
      });
    }
    var $host = $("<div class=\"tw-card-host\">").text(hostLineOf(d)).attr("title", hostLineOf(d));
    var $head = $("<div class=\"tw-card-head\">").append($host, newBadge(d));
    if (multi) $head.append(refreshControl(d));
    var $main = $("<div class=\"tw-card-main\">");
    if (multi && d.files.length > 1) {
      $main.append($("<div class=\"tw-card-path tw-card-short-path\">").text(tailOf(d.path, SHORT_PATH_CHARS)).attr("title", d.path));
    }
    $main.append($("<div class=\"tw-card-file\">").append(sourceFilesControl(d)));
    if (!(multi && d.files.length > 1)) {
      $main.append($("<div class=\"tw-card-path\">").text(pathLineOf(d)).attr("title", pathLineOf(d)));
    }
    var $body = $("<div class=\"card-body\">").append($("<div class=\"tw-card-pic\">").append($pic),
      $("<div class=\"tw-card-text\">").append($head, $main));
    return $card.append($body);
  }

  function sourceTableRow(d) {
    var multi = d.isMultiple(), pic = sourcePictureOf(d);
    var $row = $("<tr class=\"tw-source\">").attr("data-id", d.id)
      .toggleClass("tw-new", d.isNew).toggleClass("tw-listing", d.listingFiles).toggleClass("tw-service-log", d.isVirtual())
      .attr("aria-busy", String(d.listingFiles));
    var $server = $("<td class=\"tw-col-server\">")
      .append($("<span class=\"tw-server-name\">").text(d.server || d.protoText.toUpperCase()));
    if (multi) $server.append(refreshControl(d));
    $row.append(
      $("<td class=\"tw-col-pic\">").append(picture(pic.name, 20, "tw-source-pic").toggleClass("tw-dim", pic.dim).attr("title", pic.label)),
      $("<td class=\"tw-col-file\">").append(sourceFilesControl(d), newBadge(d),
        $("<div class=\"tw-row-path\">").text(placeOf(d, pathLineOf(d)))),
      $("<td class=\"tw-col-path\">").text(placeOf(d, pathLineOf(d))),
      $server);
    if (!multi) {
      $row.addClass("tw-clickable").on("click", function () { openFile(d, ""); });
    }
    return $row;
  }

  function welcomeCard() {
    var $button = $("<button type=\"button\" class=\"btn btn-primary\" id=\"welcomeAddFiles\">")
      .append(faIcon("fas fa-plus"), " Add Log Files")
      .on("click", function () { openSettingsDialog("files"); });
    return $("<div class=\"card tw-welcome\" id=\"welcomeCard\">").append($("<div class=\"card-body\">").append(
      picture("logoinspect.svg", 56, "tw-welcome-logo"),
      $("<h2 class=\"tw-welcome-title\">").text("Welcome to Tarnwick"),
      $("<p class=\"tw-welcome-text\">").text("Tell Tarnwick which logs to read: files and folders on this machine, " +
        "or files on FTP, SSH and HTTP servers. They are listed here, one click from their first page."),
      $button));
  }

  function drawSourceList() {
    var classic = classicViewShown(), any = hasSources();
    var $cards = $("#sourceCards").empty(), $table = $("#sourceTable").empty();
    $("#toggleClassicView").prop({ checked: classic, disabled: !any });
    $("#toggleClassicView").closest(".custom-switch").toggleClass("tw-disabled", !any);
    $("#newFileTab").toggleClass("tw-classic", classic).toggleClass("tw-empty", !any);
    if (!any) {
      $cards.append(welcomeCard());
      return;
    }
    var list = [g_serviceLog].concat(g_settings.logDescriptors);
    if (classic) {
      $table.append($("<thead>").append($("<tr>").append(
        $("<th scope=\"col\" class=\"tw-col-pic\">").append($("<span class=\"sr-only\">").text("Kind")),
        $("<th scope=\"col\" class=\"tw-col-file\">").text("File"),
        $("<th scope=\"col\" class=\"tw-col-path\">").text("Path"),
        $("<th scope=\"col\" class=\"tw-col-server\">").text("Server"))));
      var $body = $("<tbody>").appendTo($table);
      list.forEach(function (d) { $body.append(sourceTableRow(d)); });
    } else {
      list.forEach(function (d) { $cards.append(sourceCard(d)); });
    }
    list.forEach(function (d) {
      if (d.isMultiple() && !d.listed && !d.listingFiles) listSource(d, false);
    });
  }

  // Redraws the items of one source in place, keeping the keyboard focus on
  // its refresh control when it was there.
  function redrawSource(descriptor) {
    var d = findDescriptor(descriptor.id);
    if (!d) return;
    $("#sourceCards .tw-source, #sourceTable .tw-source").each(function () {
      if (this.getAttribute("data-id") !== d.id) return;
      var hadFocus = $.contains(this, document.activeElement);
      var $new = this.tagName === "TR" ? sourceTableRow(d) : sourceCard(d);
      $(this).replaceWith($new);
      if (hadFocus) $new.find(".tw-refresh, .tw-open, select").first().trigger("focus");
    });
  }

  // Lists a folder or pattern source again. A listing that is not ready is
  // asked for every second until it is; a remote one is shown at once, a
  // local one after a second so that the refresh is seen.
  function refreshSource(d) {
    listSource(d, true);
  }

  // A listing the user asked for (byUser) starts afresh and shows the
  // service log when it fails; the first listing of a remote folder, made
  // when its item is first shown, takes what the server has and says on
  // its item that it failed.
  function listSource(d, byUser) {
    if (d.listingFiles) return;
    d.listingFiles = true;
    redrawSource(d);
    askForListing(d, byUser ? "true" : "false", byUser);
  }

  function askForListing(d, refresh, byUser) {
    postForm(REST + "listFiles", { id: d.id, refresh: refresh }).done(function (answer) {
      if (findDescriptor(d.id) !== d) return;
      if (!answer || answer.ok !== true) {
        d.listingFiles = false;
        d.listed = true;
        d.listFailed = true;
        redrawSource(d);
        if (byUser) showErrorTab();
        return;
      }
      if (answer.ready !== true) {
        setTimeout(function () {
          if (findDescriptor(d.id) === d) askForListing(d, "false", byUser);
        }, LISTING_RETRY_MS);
        return;
      }
      d.files = $.isArray(answer.files) ? answer.files.filter(function (f) { return typeof f === "string" && f; }) : [];
      d.listingFiles = false;
      d.listed = true;
      d.listFailed = false;
      if (d.isLocal() || d.isVirtual()) {
        setTimeout(function () { redrawSource(d); }, LISTING_REDRAW_MS);
      } else {
        redrawSource(d);
      }
    }).fail(function (xhr) {
      if (restFailure(xhr)) return;
      d.listingFiles = false;
      d.listed = true;
      d.listFailed = true;
      redrawSource(d);
    });
  }

  // ----- Settings -----------------------------------------------------------

  // A remote folder keeps its listing across a save while it names the same
  // place; a local one comes listed with the settings.
  function keepListings(before, after) {
    after.forEach(function (d) {
      if (!d.isRemote() || !d.isMultiple()) return;
      before.some(function (old) {
        if (old.id !== d.id || old.proto !== d.proto || old.server !== d.server || old.port !== d.port ||
            old.path !== d.path || old.user !== d.user || !old.listed) return false;
        d.files = old.files;
        d.listed = true;
        d.listFailed = old.listFailed;
        return true;
      });
    });
  }

  function applySettings(answer) {
    var before = g_settings.logDescriptors;
    var logs = answer && answer.logs && $.isArray(answer.logs.descriptors) ? answer.logs.descriptors : [];
    g_settings = {
      login: {
        username: text(answer && answer.login && answer.login.username),
        pwd: !!(answer && answer.login && answer.login.pwd === true)
      },
      logDescriptors: logs.filter(function (obj) { return obj && typeof obj === "object"; })
        .map(function (obj) { return new LogDescriptor(obj); })
    };
    keepListings(before, g_settings.logDescriptors);
    drawSourceList();
    drawSourceRows();
    drawLoginPane();
    drawAccountMenu();
    resolveRecentFiles();
  }

  function drawAccountMenu() {
    $("#userName").text(g_settings.login.username);
    $("#accountMenu").toggleClass("d-none", !g_settings.login.pwd);
  }

  function isShown(selector) {
    return $(selector).hasClass("show");
  }

  function isSettingsDialogOpen() {
    return isShown("#settingsDialog") || isShown("#folderDialog");
  }

  function closeOpenDialog() {
    if (isShown("#folderDialog")) $("#folderDialog").modal("hide");
    if (isShown("#settingsDialog")) $("#settingsDialog").modal("hide");
  }

  function openSettingsDialog(pane) {
    drawSourceRows();
    drawLoginPane();
    setSaveState("idle");
    warnOfRemoval([]);
    $(pane === "login" ? "#settingsLoginTab" : "#settingsFilesTab").tab("show");
    $("#settingsDialog").modal("show");
  }

  // The URL an HTTP source is edited as: its scheme, credentials, server, a
  // port that is not the scheme's own, and the path.
  function httpUrlOf(d) {
    var url = d.scheme + "://";
    if (d.user) url += d.user + ":" + d.pwd + "@";
    url += d.server.indexOf(":") >= 0 ? "[" + d.server + "]" : d.server;
    var ownPort = d.scheme === "https" ? 443 : 80;
    if (d.port !== ownPort && d.port > 0 && d.port < 65535) url += ":" + d.port;
    return url + (d.path.charAt(0) === "/" ? d.path : "/" + d.path);
  }

  function drawSourceRows() {
    $("#sourceRows").empty();
    if (!g_settings.logDescriptors.length) {
      addSourceRow(null);
      return;
    }
    g_settings.logDescriptors.forEach(function (d) { addSourceRow(d); });
  }

  function sourceField(className, label, type) {
    return $("<input class=\"form-control form-control-sm\" autocomplete=\"off\" spellcheck=\"false\">")
      .attr({ type: type || "text", placeholder: label, "aria-label": label }).addClass(className);
  }

  // One row of the files pane; d is a stored source or null for a new local
  // row. Returns the row.
  function addSourceRow(d) {
    var proto = d ? d.proto.toUpperCase() : "LOCAL";
    var $row = $("<div class=\"tw-source-row\">").attr("data-id", d ? d.id : "");
    var $proto = $("<select class=\"custom-select custom-select-sm tw-proto\">").attr({ "aria-label": "Protocol", title: "Protocol" });
    // A stored protocol the list does not offer stays selectable, so a save keeps it.
    PROTOCOLS.concat(PROTOCOLS.indexOf(proto) < 0 ? [proto] : []).forEach(function (name) {
      $("<option>").val(name).text(name).appendTo($proto);
    });
    $proto.val(proto);
    var $first = sourceField("tw-server", "Server");
    var $folder = $("<button type=\"button\" class=\"btn btn-outline-secondary btn-sm tw-choose-folder\">")
      .attr({ "aria-label": "Choose a folder", title: "Choose a folder" }).append(faIcon("far fa-folder-open"));
    var $remove = $("<button type=\"button\" class=\"btn btn-link btn-sm tw-remove\">")
      .attr({ "aria-label": "Remove", title: "Remove" }).append(faIcon("fas fa-trash-alt"));
    $row.append(
      $("<div class=\"tw-cell-proto\">").append($proto),
      $("<div class=\"tw-cell-server input-group input-group-sm\">").append($first,
        $("<div class=\"input-group-append tw-folder-append\">").append($folder)),
      $("<div class=\"tw-cell-path\">").append(sourceField("tw-path", "Path")),
      $("<div class=\"tw-cell-port\">").append(sourceField("tw-port", "Port").attr("inputmode", "numeric")),
      $("<div class=\"tw-cell-user\">").append(sourceField("tw-user", "User")),
      $("<div class=\"tw-cell-pwd\">").append(sourceField("tw-pwd", "Password", "password").attr("autocomplete", "new-password")),
      $("<div class=\"tw-cell-remove\">").append($remove));
    if (d) {
      if (proto === "LOCAL") {
        $first.val(d.path);
      } else if (proto === "HTTP") {
        $first.val(httpUrlOf(d));
      } else {
        $first.val(d.server);
        $row.find(".tw-path").val(d.path);
        $row.find(".tw-port").val(d.port ? String(d.port) : "");
        $row.find(".tw-user").val(d.user);
        $row.find(".tw-pwd").val(d.pwd);
      }
    }
    layOutSourceRow($row);
    $("#sourceRows").append($row);
    return $row;
  }

  // LOCAL and HTTP use one wide field (a path with the folder button, or a
  // URL); the others have server, path, port, user and password.
  function layOutSourceRow($row) {
    var proto = $row.find(".tw-proto").val();
    var single = proto === "LOCAL" || proto === "HTTP";
    var hint = proto === "LOCAL" ? "Full path" : (proto === "HTTP" ? "URL" : "Server");
    $row.find(".tw-server").attr({ placeholder: hint, "aria-label": hint });
    $row.toggleClass("tw-single-field", single).attr("data-proto", proto);
    $row.find(".tw-cell-path, .tw-cell-port, .tw-cell-user, .tw-cell-pwd").toggleClass("d-none", single);
    $row.find(".tw-folder-append").toggleClass("d-none", proto !== "LOCAL");
  }

  function focusRow($row) {
    if ($row && $row.length) $row.find(".tw-server").trigger("focus");
  }

  function removeSourceRow($row) {
    var $next = $row.next(".tw-source-row");
    if (!$next.length) $next = $row.prev(".tw-source-row");
    $row.remove();
    if (!$next.length) $next = addSourceRow(null);
    focusRow($next);
  }

  // A port field's number; 0 when the text is not one.
  function portNumber(value) {
    if (!/^\d{1,10}$/.test(value)) return 0;
    var n = parseInt(value, 10);
    return n <= MAX_PORT_NUMBER ? n : 0;
  }


  function collectSources() {
    var out = [];
    $("#sourceRows .tw-source-row").each(function () {
      var $row = $(this);
      var proto = text($row.find(".tw-proto").val()).toLowerCase();
      var first = $.trim($row.find(".tw-server").val());
      var source = {
        id: text($row.attr("data-id")),
        proto: proto,
        path: $.trim($row.find(".tw-path").val()),
        server: first,
        port: portNumber($.trim($row.find(".tw-port").val())),
        user: $.trim($row.find(".tw-user").val()),
        pwd: $row.find(".tw-pwd").val()  // as typed: blanks are part of a password
      };
      if (proto === "local") {
        source.path = first;
        source.server = "";
      }
      if (source.path || source.server) out.push(source);
    });
    return out;
  }

  function drawLoginPane() {
    $("#adminUser").val(g_settings.login.username);
    $("#adminPwd, #adminPwd2").val(g_settings.login.pwd ? PWD_PLACEHOLDER : "");
    // Only an account with a password has one to give.
    $("#adminCurrentGroup").toggleClass("d-none", !g_settings.login.pwd);
    $("#adminCurrentPwd").val("");
    clearLoginMarks();
  }

  function lowerAscii(text) {
    return text.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
  }

  // Whether a login to send changes the stored account (as the service
  // decides it): deleting it, a new password, or another name than the
  // stored one, letter case aside.
  function changesAccount(login) {
    if (!login.username) return login.pwd === undefined;
    return login.pwd !== undefined || lowerAscii(login.username) !== lowerAscii(g_settings.login.username);
  }

  function markLoginField(selector, message) {
    $(selector).addClass("is-invalid");
    $(selector + "Feedback").text(message);
    $("#settingsLoginTab").addClass("tw-tab-invalid").tab("show");
    $(selector).trigger("focus");
  }

  function clearLoginMarks() {
    $("#settingsLogin .is-invalid").removeClass("is-invalid");
    $("#settingsLogin .invalid-feedback").text("");
    $("#settingsLoginTab").removeClass("tw-tab-invalid");
  }

  // Checks the login pane. Returns the login to send, or null after marking
  // what is wrong and showing the pane.
  function loginToSave() {
    var user = $.trim($("#adminUser").val());
    // Passwords as typed: blanks are part of a password.
    var pwd = $("#adminPwd").val(), pwd2 = $("#adminPwd2").val();
    var problems = [];
    if (!user && (pwd || pwd2)) {
      problems.push(["#adminUser", "Enter a user name, or empty both password boxes to turn the login off."]);
    }
    if (user && !pwd && !pwd2) problems.push(["#adminPwd", "Enter a password for this user, twice."]);
    if (pwd !== pwd2) problems.push(["#adminPwd2", "The two passwords differ."]);
    clearLoginMarks();
    if (user && !pwd && !pwd2) problems.push(["#adminPwd2", ""]);
    if (problems.length) {
      problems.forEach(function (p) {
        $(p[0]).addClass("is-invalid");
        $(p[0] + "Feedback").text(p[1]);
      });
      $("#settingsLoginTab").addClass("tw-tab-invalid").tab("show");
      $(problems[0][0]).trigger("focus");
      return null;
    }
    var login = { username: user };
    if (pwd !== PWD_PLACEHOLDER && pwd !== "") login.pwd = pwd;
    if (g_settings.login.pwd && changesAccount(login)) {
      var current = $("#adminCurrentPwd").val();
      if (!current) {
        markLoginField("#adminCurrentPwd", "Enter the current password to change the login.");
        return null;
      }
      login.currentPwd = current;
    }
    return login;
  }

  function setSaveState(state) {
    clearTimeout(g_savedTimer);
    g_saveState = state;
    var $button = $("#saveSettings").empty().prop("disabled", state === "saving").attr("aria-busy", String(state === "saving"));
    if (state === "saving") {
      $button.append($("<span class=\"spinner-border spinner-border-sm\" role=\"status\" aria-hidden=\"true\">"), " Save");
    } else if (state === "saved") {
      $button.append(faIcon("fas fa-check"), " Saved!");
    } else {
      $button.text("Save");
    }
  }

  // The open logs of sources that a save of these sources would remove.
  function tabsOfRemovedSources(sources) {
    var kept = {};
    sources.forEach(function (source) { kept[source.id] = true; });
    return g_openLogs.filter(function (log) {
      return !log.logDescriptor.isVirtual() && log.logDescriptorId !== "" && !kept[log.logDescriptorId];
    });
  }

  // Says, beside the Save button, which tabs the save would close.
  function warnOfRemoval(logs) {
    g_removalWarned = logs.map(function (log) { return log.tabId; }).join(",");
    var names = logs.map(tabLabelOf).join(", ");
    $("#removalWarning").text(!logs.length ? "" : (logs.length === 1
      ? "This closes the open tab " + names + "."
      : "This closes " + logs.length + " open tabs: " + names + ".") + " Press Save again to remove.");
  }

  function saveSettings() {
    if (g_saveState === "saving") return;
    var login = loginToSave();
    if (!login) return;
    var sources = collectSources();
    // A removal that closes tabs is said first, and done on the second Save.
    var closing = tabsOfRemovedSources(sources);
    var warned = closing.map(function (log) { return log.tabId; }).join(",");
    if (closing.length && warned !== g_removalWarned) {
      warnOfRemoval(closing);
      return;
    }
    warnOfRemoval([]);
    setSaveState("saving");
    postJson(REST + "settings", { logs: { descriptors: sources }, login: login }).done(function (answer) {
      if (answer && answer.ok === false && answer.reason === "wrongPassword") {
        setSaveState("idle");
        markLoginField("#adminCurrentPwd", text(answer.msg));
        return;
      }
      if (writeFailed(answer)) {
        setSaveState("idle");  // the dialog keeps what was typed
        return;
      }
      $("#writeFailure").addClass("d-none");
      if (closing.length) {
        var wasCurrent = closing.indexOf(g_currentLog) >= 0;
        closing.forEach(function (log) { if (isOpen(log)) removeLog(log); });
        if (wasCurrent) showNewFileTab(); else pushFragment();
        onTabRowChanged();
      }
      applySettings(answer);
      setSaveState("saved");
      g_savedTimer = setTimeout(function () { $("#settingsDialog").modal("hide"); }, SAVED_CLOSE_MS);
    }).fail(function (xhr) {
      if (restFailure(xhr)) return;
      setSaveState("idle");
    });
  }

  // ----- Folder picker ------------------------------------------------------
  //
  // Entries: {name, label, dir, symLink, files (children, or null until
  // listed), parent, expanded, selected, loading, truncated, row, box}. The
  // tree is drawn lazily: a folder's children get their elements when it is
  // first expanded. A path is the parent's path, the separator and the name.

  function pickerEntries(list, parent) {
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

  function shownEntries(list) {
    return (list || []).filter(function (e) { return !e.hidden; });
  }

  function canExpand(entry) {
    return entry.dir || entry.symLink;
  }

  function entryPath(picker, entry) {
    if (!entry.parent) return entry.name;
    var base = entryPath(picker, entry.parent), sep = picker.sep;
    return base.substring(base.length - sep.length) === sep ? base + entry.name : base + sep + entry.name;
  }

  function entryDepth(entry) {
    var depth = 0;
    for (var e = entry.parent; e; e = e.parent) depth++;
    return depth;
  }

  // The entries along path from its root, as far as they are known; exact
  // compares names as they are, otherwise ignoring case.
  function walkPath(picker, path, exact) {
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

  function entryPictureOf(entry) {
    if (!entry.parent && (/:$/.test(entry.name) || entry.name === g_picker.sep)) return "drive3.svg";
    if (entry.symLink) return "sl.svg";
    if (entry.dir) return "clafol.svg";
    return /log$/i.test(entry.name) ? "log101.svg" : "file.svg";
  }

  function entryRow(entry) {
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

  function updateEntryRow(entry) {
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
  function entryItem(entry) {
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

  function fillChildren(entry) {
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

  function drawTree(picker) {
    var tree = document.getElementById("folderTree");
    while (tree.firstChild) tree.removeChild(tree.firstChild);
    tree.removeAttribute("aria-busy");
    var fragment = document.createDocumentFragment();
    shownEntries(picker.roots).forEach(function (root) { fragment.appendChild(entryItem(root)); });
    tree.appendChild(fragment);
  }

  function showChildren(entry, animate) {
    if (!entry.box) return;
    if (entry.box.twFilled !== entry.files) fillChildren(entry);
    if (animate) $(entry.box).stop(true, true).slideDown(PICKER_SLIDE_MS); else $(entry.box).stop(true, true).show();
  }

  function expandEntry(picker, entry, animate) {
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

  function collapseEntry(picker, entry) {
    if (!entry.expanded) return;
    entry.expanded = false;
    for (var e = picker.selected ? picker.selected.parent : null; e; e = e.parent) {
      if (e === entry) { selectEntry(picker, entry, true); break; }
    }
    if (entry.box) $(entry.box).stop(true, true).slideUp(PICKER_SLIDE_MS);
    updateEntryRow(entry);
  }

  function toggleEntry(picker, entry) {
    if (entry.expanded) collapseEntry(picker, entry); else expandEntry(picker, entry, true);
  }

  function selectEntry(picker, entry, showPath) {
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

  function scrollToEntry(entry, block) {
    if (entry && entry.row && entry.row.isConnected) entry.row.scrollIntoView({ block: block || "nearest" });
  }

  // Selects the entry at path with its ancestors expanded (the deepest one
  // known when the path goes further); expandLast opens the entry itself.
  function selectPath(picker, path, expandLast) {
    var chain = walkPath(picker, path, false).chain;
    if (!chain.length) return;
    var target = chain[chain.length - 1];
    for (var i = 0; i < chain.length - 1; i++) expandEntry(picker, chain[i], false);
    if (expandLast) expandEntry(picker, target, false);
    selectEntry(picker, target, true);
    setTimeout(function () {
      if (g_picker === picker) scrollToEntry(target, "center");
    }, PICKER_SCROLL_MS);
  }

  function askFolder(picker, path, find, entry) {
    postJson(REST + "files", { path: path, find: find }).done(function (answer) {
      if (g_picker !== picker) return;
      if (!answer || answer.ok !== true) { folderFailed(picker, entry); return; }
      folderArrived(picker, answer, find);
    }).fail(function (xhr) {
      if (restFailure(xhr) || g_picker !== picker) return;
      folderFailed(picker, entry);
    });
  }

  // The root's listing failing closes the picker; a folder's collapses it.
  function folderFailed(picker, entry) {
    if (!entry) {
      closeFolderPicker();
      return;
    }
    entry.loading = false;
    entry.expanded = false;
    updateEntryRow(entry);
  }

  function folderArrived(picker, answer, find) {
    if (typeof answer.pathSep === "string" && answer.pathSep) picker.sep = answer.pathSep;
    var path = text(answer.path);
    if (!path) {
      picker.roots = pickerEntries(answer.files, null) || [];
      picker.selected = null;
      drawTree(picker);
    } else {
      var found = walkPath(picker, path, true);
      if (!found.complete) return;
      var entry = found.chain[found.chain.length - 1];
      entry.loading = false;
      entry.files = pickerEntries(answer.files, entry) || [];
      entry.truncated = answer.truncated === true;
      if (entry.expanded) showChildren(entry, true);
      updateEntryRow(entry);
    }
    var selected = text(answer.pathSelected);
    if (selected || find) selectPath(picker, selected || find, !!selected);
  }

  function showPickerNote(note) {
    $("#folderNote").text(note).prop("hidden", !note);
  }

  // Selects the entry at a typed path, asking the server for the folders
  // down to it when the tree does not know them yet; choose then puts the
  // path in the field as Select does. A path that is not there is said so,
  // and nothing is chosen.
  function goToTypedPath(picker, path, choose) {
    // Select, then the pause after typing: the later look-up still chooses.
    if (choose) picker.choosing = path;
    choose = picker.choosing === path;
    var seq = ++picker.typedSeq;
    function arrived() {
      if (g_picker !== picker || seq !== picker.typedSeq) return;
      var found = walkPath(picker, path, false);
      if (!found.complete) {
        showPickerNote("No such file or folder: " + path);
        return;
      }
      var target = found.chain[found.chain.length - 1];
      for (var i = 0; i < found.chain.length - 1; i++) expandEntry(picker, found.chain[i], false);
      selectEntry(picker, target, false);
      scrollToEntry(target);
      if (choose) choosePath(entryPath(picker, target));
    }
    if (walkPath(picker, path, false).complete) { arrived(); return; }
    postJson(REST + "files", { path: "", find: path }).done(function (answer) {
      if (g_picker !== picker || seq !== picker.typedSeq) return;
      if (answer && answer.ok === true) {
        if (typeof answer.pathSep === "string" && answer.pathSep) picker.sep = answer.pathSep;
        picker.roots = pickerEntries(answer.files, null) || [];
        picker.selected = null;
        drawTree(picker);
      }
      arrived();
    }).fail(function (xhr) {
      if (restFailure(xhr)) return;
      arrived();
    });
  }

  function openFolderPicker($field) {
    var find = $.trim($field.val());
    g_picker = { $field: $field, sep: "/", roots: [], selected: null, rowIds: 0, typedSeq: 0, choosing: null };
    showPickerNote("");
    var tree = document.getElementById("folderTree");
    $(tree).empty().attr("aria-busy", "true").removeAttr("aria-activedescendant").append(
      $("<div class=\"tw-tree-note\">").append($("<span class=\"spinner-border spinner-border-sm\" aria-hidden=\"true\">"), " Loading..."));
    $("#folderPath").val(find);
    $("#folderDialog").modal("show");
    askFolder(g_picker, "", find, null);
  }

  function choosePath(path) {
    var picker = g_picker;
    if (!picker) return;
    picker.$field.val(path).trigger("input");
    picker.chosen = true;
    closeFolderPicker();
  }

  // Bootstrap ignores a hide while the dialog is still fading in, so a close
  // asked for then (a quick Escape, a fast failed listing) waits for the end
  // of the opening.
  function closeFolderPicker() {
    var picker = g_picker;
    if (!picker) return;
    if (picker.shown) $("#folderDialog").modal("hide"); else picker.closeWhenShown = true;
  }

  // The rows a keyboard walks: those not inside a collapsed folder.
  function visibleEntryRows() {
    return $("#folderTree .tw-tree-row").filter(function () {
      return !$(this).parents(".tw-tree-children").filter(function () { return this.style.display === "none"; }).length;
    });
  }

  function onTreeKey(e) {
    var picker = g_picker;
    if (!picker) return;
    var entry = picker.selected, $rows = visibleEntryRows(), at = entry ? $rows.index(entry.row) : -1;
    var target = null;
    switch (e.key) {
      case "ArrowDown": target = $rows[Math.min($rows.length - 1, at + 1)]; break;
      case "ArrowUp": target = $rows[Math.max(0, at - 1)]; break;
      case "Home": target = $rows[0]; break;
      case "End": target = $rows[$rows.length - 1]; break;
      case "ArrowRight":
        if (entry && canExpand(entry) && !entry.expanded) expandEntry(picker, entry, true);
        else if (entry && entry.expanded && shownEntries(entry.files).length) target = shownEntries(entry.files)[0].row;
        break;
      case "ArrowLeft":
        if (entry && entry.expanded) collapseEntry(picker, entry);
        else if (entry && entry.parent) target = entry.parent.row;
        break;
      case "Enter":
        if (entry && canExpand(entry)) toggleEntry(picker, entry); else if (entry) choosePath(entryPath(picker, entry));
        break;
      default:
        return;
    }
    e.preventDefault();
    if (target && target.twEntry) {
      selectEntry(picker, target.twEntry, true);
      scrollToEntry(target.twEntry);
    }
  }

  function registerFolderPicker() {
    var $tree = $("#folderTree");
    $tree.on("click", ".tw-tree-row", function (e) {
      var picker = g_picker, entry = this.twEntry;
      if (!picker || !entry) return;
      selectEntry(picker, entry, true);
      if ($(e.target).closest(".tw-tree-toggle").length) toggleEntry(picker, entry);
    });
    $tree.on("dblclick", ".tw-tree-row", function (e) {
      var picker = g_picker, entry = this.twEntry;
      if (!picker || !entry || $(e.target).closest(".tw-tree-toggle").length) return;
      e.preventDefault();
      if (window.getSelection) window.getSelection().removeAllRanges();
      if (canExpand(entry)) toggleEntry(picker, entry); else choosePath(entryPath(picker, entry));
    });
    $tree.on("keydown", onTreeKey);
    $("#folderPath").on("input", function () {
      if (g_picker) g_picker.choosing = null;
      showPickerNote("");
    });
    $("#folderPath").on("input", debounce(function () {
      var picker = g_picker, typed = $.trim($("#folderPath").val());
      if (picker && typed) goToTypedPath(picker, typed, false);
    }, PICKER_TYPING_MS));
    $("#folderPath").on("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); $("#folderSelect").trigger("click"); }
    });
    $("#folderSelect").on("click", function () {
      var picker = g_picker;
      if (!picker) return;
      var selected = picker.selected ? entryPath(picker, picker.selected) : "";
      var typed = $.trim($("#folderPath").val());
      if (!typed || typed === selected) choosePath(selected); else goToTypedPath(picker, typed, true);
    });
    var $dialog = $("#folderDialog");
    // The picker opens over the settings dialog: its backdrop goes between the two.
    $dialog.on("show.bs.modal", function () {
      setTimeout(function () { $(".modal-backdrop").last().addClass("tw-backdrop-over"); }, 0);
    });
    $dialog.on("shown.bs.modal", function () {
      var picker = g_picker;
      if (!picker) return;
      picker.shown = true;
      if (picker.closeWhenShown) closeFolderPicker(); else $("#folderPath").trigger("focus");
    });
    // Escape closes the picker wherever the focus is: until the picker has
    // taken it, the focus is still in the settings dialog underneath, which
    // would otherwise take the key for itself.
    document.addEventListener("keydown", function (e) {
      if (e.key !== "Escape" || !g_picker) return;
      e.preventDefault();
      e.stopPropagation();
      closeFolderPicker();
    }, true);
    $dialog.on("hidden.bs.modal", function () {
      var picker = g_picker;
      g_picker = null;
      $("#folderTree").empty();
      if (isShown("#settingsDialog")) {
        // Closing one of two dialogs takes the page's dialog state with it.
        $(document.body).addClass("modal-open");
        if (picker) picker.$field.trigger("focus");
      }
    });
  }

  // ----- Recent files -------------------------------------------------------

  function RecentFile(descriptor, path, time) {
    this.path = path;
    this.id = descriptor.id;
    this.descriptor = descriptor;
    this.key = this.id + "|" + path;
    this.time = time;
    this.seq = ++g_recentSeq;
  }

  function loadRecentFiles(list) {
    g_recentFiles = [];
    ($.isArray(list) ? list : []).forEach(function (obj) {
      if (!obj || typeof obj !== "object") return;
      var d = findDescriptor(text(obj.id)), path = text(obj.path);
      if (!d || d.isVirtual() || !path) return;
      var seconds = Number(obj.time);
      g_recentFiles.push(new RecentFile(d, path, isFinite(seconds) && seconds > 0 ? seconds * 1000 : Date.now()));
    });
    trimRecentFiles();
    drawRecentFiles();
  }

  // After the settings change, entries follow their sources; those of a
  // removed source go.
  function resolveRecentFiles() {
    g_recentFiles = g_recentFiles.filter(function (r) {
      r.descriptor = findDescriptor(r.id);
      return r.descriptor !== null;
    });
    drawRecentFiles();
  }

  function addRecentFile(log) {
    var d = log.logDescriptor;
    if (!d || d.isVirtual()) return;
    var path = log.filePath, key = d.id + "|" + path, now = Date.now();
    var match = null;
    g_recentFiles.some(function (r) {
      if (r.key === key || (d.isLocal() && r.descriptor.isLocal() && r.path === path)) { match = r; return true; }
      return false;
    });
    if (match) {
      match.time = now;
      match.seq = ++g_recentSeq;
    } else {
      g_recentFiles.push(new RecentFile(d, path, now));
    }
    trimRecentFiles();
    drawRecentFiles();
  }

  function byTime(a, b) {
    return a.time - b.time || a.seq - b.seq;
  }

  function trimRecentFiles() {
    if (g_recentFiles.length <= MAX_RECENT_FILES) return;
    g_recentFiles.sort(byTime);
    g_recentFiles.splice(0, g_recentFiles.length - MAX_RECENT_FILES);
  }

  function openRecentFile(r) {
    var d = findDescriptor(r.id);
    if (!d) return;
    openFile(d, r.path === d.path ? "" : fileNameOf(r.path));
  }

  // Newest first.
  function drawRecentFiles() {
    var $box = $("#recentFiles").empty();
    var list = g_recentFiles.slice().sort(byTime).reverse();
    list.forEach(function (r) {
      var where = r.descriptor.isRemote() ? r.descriptor.protoText + " " + r.descriptor.server + ": " : "";
      var shown = tailOf(placeOf(r.descriptor, r.path), RECENT_PATH_CHARS), name = fileNameOf(shown);
      $("<a class=\"dropdown-item tw-recent-item\" href=\"#\">")
        .append($("<span class=\"tw-recent-folder\">").text(shown.substring(0, shown.length - name.length)),
          $("<span class=\"tw-recent-name\">").text(name))
        .attr("title", where + r.path)
        .on("click", function (e) {
          e.preventDefault();
          openRecentFile(r);
        })
        .appendTo($box);
    });
    if (!list.length) $("<span class=\"dropdown-item-text tw-no-recent\">").text("No recent files").appendTo($box);
    $("#clearRecentFiles").toggleClass("disabled", !list.length).attr("aria-disabled", String(!list.length));
  }

  function clearRecentFiles() {
    var kept = g_recentFiles;
    g_recentFiles = [];
    drawRecentFiles();
    postForm(REST + "clearRecentFiles", {}).done(function (answer) {
      if (!writeFailed(answer)) return;
      g_recentFiles = kept;
      drawRecentFiles();
    }).fail(function (xhr) { restFailure(xhr); });
  }

  // ----- View preferences ---------------------------------------------------

  // undo puts the page back as stored when the service refuses the change.
  function sendPreference(value, undo) {
    postJson(REST + "preferences", value).done(function (answer) {
      if (writeFailed(answer)) undo();
    }).fail(function (xhr) { restFailure(xhr); });
  }

  function registerViewMenu() {
    $("#toggleColorLines").prop("checked", g_pref.colorLines);
    $("#toggleClassicView").prop("checked", classicViewShown());
    // A switch flips in place: the menu stays open.
    $(".tw-switch-item").on("click", function (e) { e.stopPropagation(); });
    $("#toggleClassicView").on("change", function () {
      var before = g_pref.viewMode;
      g_pref.viewMode = this.checked ? "classic" : "modern";
      drawSourceList();
      sendPreference({ viewMode: g_pref.viewMode }, function () {
        g_pref.viewMode = before;
        $("#toggleClassicView").prop("checked", classicViewShown());
        drawSourceList();
      });
    });
    $("#toggleColorLines").on("change", function () {
      var before = g_pref.colorLines;
      g_pref.colorLines = this.checked;
      sendPreference({ colorLines: String(g_pref.colorLines) }, function () {
        g_pref.colorLines = before;
        $("#toggleColorLines").prop("checked", before);
        repaintAll();
      });
      repaintAll();
    });
    $("#writeFailureClose").on("click", function () { $("#writeFailure").addClass("d-none"); });
  }

  // ----- Start ------------------------------------------------------------

  function registerSettingsDialog() {
    var $dialog = $("#settingsDialog");
    $("#openSettings").on("click", function (e) {
      e.preventDefault();
      openSettingsDialog("files");
    });
    $("#editSources").on("click", function () { openSettingsDialog("files"); });
    $dialog.on("shown.bs.modal", function () {
      $dialog.find(".tab-pane.active input:visible").first().trigger("focus");
    });
    $dialog.on("hidden.bs.modal", function () { clearTimeout(g_savedTimer); });
    $dialog.find(".modal-body").on("click", function () {
      if (g_saveState === "saved") setSaveState("idle");
    });
    $("#addFiles").on("click", function () { focusRow(addSourceRow(null)); });
    var $rows = $("#sourceRows");
    $rows.on("keydown", "input", function (e) {
      if (e.key !== "Enter") return;
      e.preventDefault();
      focusRow(addSourceRow(null));
    });
    $rows.on("change", ".tw-proto", function () {
      var $row = $(this).closest(".tw-source-row"), proto = this.value;
      $row.find("input").val("").removeClass("is-invalid");
      if (DEFAULT_PORTS[proto]) $row.find(".tw-port").val(String(DEFAULT_PORTS[proto]));
      layOutSourceRow($row);
    });
    $rows.on("click", ".tw-remove", function () { removeSourceRow($(this).closest(".tw-source-row")); });
    $rows.on("click", ".tw-choose-folder", function () {
      openFolderPicker($(this).closest(".tw-source-row").find(".tw-server"));
    });
    // A box holding the placeholder is replaced as a whole by what is typed.
    $dialog.on("focus", "input[type=password]", function () {
      if (this.value === PWD_PLACEHOLDER) this.select();
    });
    $("#settingsLogin input").on("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); saveSettings(); }
    });
    $("#settingsLogin input").on("input", function () {
      $(this).removeClass("is-invalid");
      if (!$("#settingsLogin .is-invalid").length) $("#settingsLoginTab").removeClass("tw-tab-invalid");
    });
    $("#saveSettings").on("click", saveSettings);
  }

  function initSources() {
    registerSettingsDialog();
    registerFolderPicker();
    registerViewMenu();
    $("#clearRecentFiles").on("click", function (e) {
      e.preventDefault();
      if (!$(this).hasClass("disabled")) clearRecentFiles();
    });
    drawRecentFiles();
  }

  // ===== Entry ==============================================================

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
