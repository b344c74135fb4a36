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
  var LOG_LEVEL_CLASSES = { D: "tw-level-D", I: "tw-level-I", W: "tw-level-W", E: "tw-level-E", F: "tw-level-F" };
  var SLIDER_MAX = 1000;         // slider positions are thousandths of the file
  var PWD_PLACEHOLDER = "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009";

  var REST = "/tarnwick/rest/";
  var LOGIN_PAGE = "/tarnwick/login";
  var KEEP_ALIVE_MS = 30000;     // a WebSocket keep-alive, well inside the server's idle limit
  var RECONNECT_MS = 5000;       // a dropped follow reconnects after this pause
  var SLIDER_DEBOUNCE_MS = 300;  // a drag sends one seek, not one per pixel
  var RESIZE_DEBOUNCE_MS = 500;  // re-measure once the window has settled
  var FRAGMENT_LINES_MS = 750;   // paging updates the address at most this often
  var SCREEN_MARGIN_PX = 100;    // kept free below the rows when measuring
  var MAX_FRAGMENT_ENTRIES = 100; // a longer address fragment is cut here before parsing
  var HIGHLIGHT_TIMEOUT_MS = 250; // a regular expression that takes longer highlights nothing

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
  var g_fragmentTimer = null;
  var g_lastFragmentWrite = 0;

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
    this.isNew = obj.isNew === true;
    this.basePath = basePathOf(this.path);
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
    var p = this.path, last = p.charAt(p.length - 1);
    if (last === "/" || last === "\\" || p.indexOf("*") >= 0) return true;
    return this.isLocal() && fileNameOf(p).indexOf(".") < 0;
  };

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
    this.tailing = false;
    this.tailWS = null;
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
    this.currentGetLinesRequest = null;
    this.lineMarkers = [];
    this.lineMarkersTable = {};
    this.needsRepaint = false;
    this.tabId = "logTab" + (++g_tabCounter);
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
    g_linesWidth = Math.max(1, Math.floor(cell.getBoundingClientRect().width / g_charWidth));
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

  // Fetches a page of lines; a new request aborts the one in flight.
  function getLines(log, from, action) {
    if (log.currentGetLinesRequest) {
      var previous = log.currentGetLinesRequest;
      log.currentGetLinesRequest = null;
      previous.abort();
    }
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
        updateSearchBar();
      }
    });
  }

  function linesArrived(log, answer, from, action) {
    var lines = cleanLines(answer.lines);
    var search = isSearchAction(action);
    log.loaded = true;
    if (!(search && lines.length === 0)) {
      drawPage(log, lines, action, from);
      log.size = Math.max(0, Number(answer.size) || 0);
    }
    log.position = log.lines.length ? log.lines[0].s : 0;
    if (search) {
      log.searchInProgress = false;
      log.searchFound = lines.length > 0;
      if (log.searchFound) {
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
      updateToolbar();
      updateSearchBar();
      updateFooter();
      updateSlider();
    }
    scheduleFragmentForLines();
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
  function drawPage(log, lines, action, from) {
    var forward = !(action === "backward" || action === "searchbackward" || action === "end");
    var jump = action === "end" || action === "seek";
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
      used += Math.min(need, left);
      if (atEnd) placed.push({ line: line, text: shown }); else placed.unshift({ line: line, text: shown });
      return used < rows;
    }
    if (forward) {
      for (i = 0; i < lines.length && place(lines[i], true); i++) { /* placed */ }
      for (i = extras.length - 1; i >= 0 && used < rows; i--) {
        if (extras[i].e < (lines.length ? lines[0].s : Infinity)) place(extras[i], false);
      }
    } else {
      for (i = lines.length - 1; i >= 0 && place(lines[i], false); i--) { /* placed */ }
      for (i = 0; i < extras.length && used < rows; i++) {
        if (extras[i].s > (lines.length ? lines[lines.length - 1].e : -1)) place(extras[i], true);
      }
    }
    // Lines are kept in file order whatever side they were placed from.
    placed.sort(function (a, b) { return a.line.s - b.line.s; });
    log.drawn = placed;
    log.lines = placed.map(function (p) { return p.line; });
    log.usedRows = used;
  }

  // Draws the current log's lines into the log view.
  function renderLog(log) {
    var body = document.createElement("tbody");
    var matcher = plainMatcher(log), regexJobs = [];
    for (var i = 0; i < log.drawn.length; i++) {
      var row = buildRow(log, log.drawn[i], matcher);
      if (log.searchText && log.searchRegex) regexJobs.push({ cell: row.lastChild, text: log.drawn[i].text });
      body.appendChild(row);
    }
    for (var filler = Math.max(0, g_linesHeight - (log.usedRows || 0)); filler > 0; filler--) {
      var empty = document.createElement("tr");
      empty.className = "tw-row tw-filler";
      empty.appendChild(document.createElement("td")).className = "tw-gutter";
      empty.appendChild(document.createElement("td")).className = "tw-text";
      body.appendChild(empty);
    }
    var table = document.getElementById("logView");
    table.replaceChild(body, table.tBodies[0]);
    if (regexJobs.length) highlightRegex(log, regexJobs);
  }

  function buildRow(log, item, matcher) {
    var line = item.line;
    var row = document.createElement("tr");
    var classes = "tw-row";
    if (g_pref.colorLines && LOG_LEVEL_CLASSES[line.l]) classes += " " + LOG_LEVEL_CLASSES[line.l];
    if (log.lineMarkersTable[line.s]) classes += " tw-marked";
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
    fillCell(cell, item.text, matcher ? matcher(item.text) : null);
    return row;
  }

  // Writes a row's text as text nodes, with the ranges [start, end, ...]
  // marked as search hits. Spaces show as non-breaking spaces; an empty line
  // is a line break.
  function fillCell(cell, value, ranges) {
    while (cell.firstChild) cell.removeChild(cell.firstChild);
    if (value.length === 0) {
      cell.appendChild(document.createElement("br"));
      return;
    }
    var shown = value.replace(/ /g, "\u00a0");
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
  var g_highlightToken = 0;
  var g_highlightTimer = null;
  function highlightWorker() {
    if (!g_highlightWorker) {
      try {
        g_highlightWorker = new Worker(HIGHLIGHT_WORKER_URL);
      } catch (e) {
        return null;
      }
    }
    return g_highlightWorker;
  }

  // Highlights the drawn text of a regex search off the page's thread. A
  // pattern that does not compile, or takes longer than the deadline,
  // highlights nothing: the server has already decided what matched.
  function highlightRegex(log, jobs) {
    try {
      new RegExp(log.searchText);
    } catch (e) {
      return;
    }
    var worker = highlightWorker();
    if (!worker) return;
    var token = ++g_highlightToken;
    clearTimeout(g_highlightTimer);
    g_highlightTimer = setTimeout(function () {
      if (token !== g_highlightToken || !g_highlightWorker) return;
      g_highlightWorker.terminate();
      g_highlightWorker = null;
    }, HIGHLIGHT_TIMEOUT_MS);
    worker.onmessage = function (event) {
      var data = event.data;
      if (!data || data.token !== token) return;
      clearTimeout(g_highlightTimer);
      if (!data.ranges || !isCurrent(log)) return;
      jobs.forEach(function (job, i) {
        if (job.cell.isConnected && data.ranges[i] && data.ranges[i].length) fillCell(job.cell, job.text, data.ranges[i]);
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
    var exportable = usable && !log.logDescriptor.isVirtual();
    $("#exportLog").toggleClass("disabled", !exportable).attr("aria-disabled", String(!exportable));
    $("#openNewFile").toggleClass("disabled", log === null);
    $("#bookmarksMenu").toggleClass("disabled", !usable || following);
    if (g_slider) {
      if (moves) g_slider.slider("enable"); else g_slider.slider("disable");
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
    var path = d.isRemote() && d.server ? d.server + ":" + log.filePath : log.filePath;
    $("#footerPath").text(path).attr("title", path);
    var drive = /^[A-Za-z]:/.test(log.filePath) ? log.filePath.substring(0, 2).toUpperCase() : "";
    $("#footerBadge").text(d.isLocal() && drive ? drive : d.protoText);
  }

  function sliderPosition(log) {
    if (!log.lines.length || log.lines[0].s === 0 || !log.size) return 0;
    var last = log.lines[log.lines.length - 1].e;
    return Math.max(0, Math.min(SLIDER_MAX, Math.floor(last / log.size * SLIDER_MAX)));
  }

  function updateSlider() {
    if (g_slider && g_currentLog) g_slider.slider("setValue", sliderPosition(g_currentLog), false, false);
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

  function applySearch() {
    var log = g_currentLog;
    if (!log) return;
    var value = $("#searchText").val();
    if (!$.trim(value)) { resetSearch(); return; }
    log.searchText = value;
    searchForward(log.lines.length ? log.lines[0].s : 0);
  }

  function applySearchBackward() {
    var log = g_currentLog;
    if (!log || !log.lines.length) return;
    var value = $("#searchText").val();
    if (!$.trim(value)) { resetSearch(); return; }
    log.searchText = value;
    searchBackward(log.lines[log.lines.length - 1].e - 1);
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
    if ($.trim($("#searchText").val())) applySearch();
  }

  function resetSearch() {
    var log = g_currentLog;
    $("#searchText").val("");
    if (!log) return;
    var searching = log.currentGetLinesRequest !== null && log.searchInProgress;
    log.searchText = "";
    log.searchFound = true;
    log.searchForwardEnabled = false;
    log.searchBackwardEnabled = false;
    log.searchInProgress = false;
    log.searchDirectionForward = true;
    if (searching) {
      var request = log.currentGetLinesRequest;
      log.currentGetLinesRequest = null;
      request.abort();
      updateBusy();
    }
    updateSearchBar();
    repaint(log);
  }

  function updateSearchBar() {
    var log = g_currentLog;
    if (!log) {
      $("#searchText").val("");
      $("#searchSpinner").removeClass("active");
      $("#searchStatus").text("");
      $("#searchNext, #searchPrev, #searchReset").prop("disabled", true);
      $("#searchMatchCase, #searchRegex, #searchWholeWord").attr("aria-pressed", "false").removeClass("active");
      return;
    }
    var usable = log.loaded && !log.tailWS;
    $("#searchSpinner").toggleClass("active", log.searchInProgress);
    $("#searchStatus").text(log.searchText && !log.searchFound && !log.searchInProgress ? "Not found" : "");
    $("#searchNext").prop("disabled", !usable || !log.searchText || !log.searchForwardEnabled);
    $("#searchPrev").prop("disabled", !usable || !log.searchText || !log.searchBackwardEnabled);
    $("#searchReset").prop("disabled", !usable || !log.searchText);
    [["searchMatchCase", log.searchMatchCase], ["searchRegex", log.searchRegex], ["searchWholeWord", log.searchWholeWord]]
      .forEach(function (pair) {
        $("#" + pair[0]).attr("aria-pressed", String(pair[1])).toggleClass("active", pair[1]);
      });
  }

  // ===== Following ==========================================================

  function startFollow() {
    var log = g_currentLog;
    if (!log || !log.loaded || !log.supportsTail || log.tailWS) return;
    if (log.currentGetLinesRequest) {
      var request = log.currentGetLinesRequest;
      log.currentGetLinesRequest = null;
      request.abort();
      log.searchInProgress = false;
    }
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
      if (log.tailWS !== conn || message.ok !== true) return;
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
    updateToolbar();
    conn.connect();
  }

  function stopFollow(log) {
    if (!log || !log.tailWS) return;
    var conn = log.tailWS;
    log.tailWS = null;
    log.tailing = false;
    conn.disconnect();
    if (isCurrent(log)) updateToolbar();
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
    $("#logView tr.tw-row[data-s]").each(function () {
      $(this).toggleClass("tw-marked", !!log.lineMarkersTable[this.getAttribute("data-s")]);
    });
    drawBookmarksMenu();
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
    $("#logView tr.tw-marked").removeClass("tw-marked");
    drawBookmarksMenu();
  }

  // ===== Tabs and the address fragment ======================================

  function tabLabelOf(log) {
    return fileNameOf(log.filePath) || log.filePath;
  }

  function addTab(log) {
    var $item = $("<li class=\"nav-item tw-log-tab-item\">").attr("id", log.tabId);
    var $link = $("<a class=\"nav-link\" href=\"#\" role=\"tab\">")
      .attr({ "data-hash": log.hash, title: log.filePath })
      .append($("<span class=\"tw-tab-label\">").text(tabLabelOf(log)));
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
    if (log.needsRepaint) {
      renderLog(log);
      repaint(log);
    } else {
      renderLog(log);
    }
    updateToolbar();
    updateSearchBar();
    updateFooter();
    updateSlider();
    updateBusy();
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
    drawSourceList();
    pushFragment();
  }

  function closeLog(log) {
    if (!isOpen(log)) return;
    stopFollow(log);
    if (log.fetchWS) { var fetch = log.fetchWS; log.fetchWS = null; fetch.disconnect(); }
    if (log.currentGetLinesRequest) {
      var request = log.currentGetLinesRequest;
      log.currentGetLinesRequest = null;
      request.abort();
    }
    g_openLogs.splice(g_openLogs.indexOf(log), 1);
    $("#" + log.tabId).remove();
    if (isCurrent(log)) g_currentLog = null;
    showNewFileTab();
    onTabRowChanged();
  }

  function closeAllTabs() {
    g_openLogs.slice().forEach(closeLog);
    showNewFileTab();
  }

  function fragmentText() {
    var entries = g_openLogs.map(function (log) { return log.hash + HASH_SEP + log.position; });
    var value = entries.join(",");
    if (g_currentLog) value += "&s=" + g_openLogs.indexOf(g_currentLog);
    return value;
  }

  // Opening, showing and closing a tab add a history entry; moving through
  // a log only updates the current one, so Back is not a walk through pages.
  function pushFragment() {
    clearTimeout(g_fragmentTimer);
    g_fragmentTimer = null;
    var hash = "#" + fragmentText();
    if (window.location.hash !== hash) window.history.pushState(null, "", hash);
    g_lastFragmentWrite = Date.now();
  }

  function scheduleFragmentForLines() {
    if (g_fragmentTimer) return;
    var wait = Math.max(0, FRAGMENT_LINES_MS - (Date.now() - g_lastFragmentWrite));
    g_fragmentTimer = setTimeout(function () {
      g_fragmentTimer = null;
      var hash = "#" + fragmentText();
      if (window.location.hash !== hash) window.history.replaceState(null, "", hash);
      g_lastFragmentWrite = Date.now();
    }, wait);
  }

  // Reopens the tabs of the address fragment: "<id>|<file>|<position>,...&s=<index>".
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
    var shown = false;
    entries.forEach(function (entry, i) {
      var parts = entry.split(HASH_SEP);
      var descriptor = findDescriptor(parts[0] || "");
      if (!descriptor || parts[0] === "") return;
      var file = base64UrlDecode(parts[1] || "");
      if (!file && descriptor.isMultiple() && !descriptor.isVirtual()) return;
      var position = /^\d{1,16}$/.test(parts[2] || "") ? parseInt(parts[2], 10) : 0;
      if (!findOpenLog(descriptor, file) && g_openLogs.length >= MAX_OPEN_TABS) return;
      var focus = i === selected;
      if (openFile(descriptor, file, { from: position, action: "forward", focus: focus, skipRecentList: true }) && focus) shown = true;
    });
    if (!shown) showNewFileTab();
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
    g_openLogs.push(log);
    addTab(log);
    $.ajax({
      url: REST + "openLog", method: "GET", dataType: "json",
      data: { file: log.filePath, id: log.logDescriptorId, skipRecentList: String(!!opts.skipRecentList) }
    }).done(function (answer) {
      if (!isOpen(log)) return;
      if (!answer || answer.ok !== true) { logFailed(log); return; }
      if (answer.ready === true) logReady(log, opts); else followDownload(log, opts);
    }).fail(function (xhr) {
      if (restFailure(xhr) || !isOpen(log)) return;
      logFailed(log);
    });
    return log;
  }

  function logReady(log, opts) {
    if (opts.focus) showTab(log);
    if (!log.logDescriptor.isVirtual() && !opts.skipRecentList) addRecentFile(log);
    getLines(log, opts.from, opts.action);
    pushFragment();
  }

  // A remote file being downloaded: progress arrives over the status socket
  // until the copy is ready.
  function followDownload(log, opts) {
    var conn = new WSConn(REST + "fetchStatus?id=" + encodeURIComponent(log.logDescriptorId) +
      "&file=" + encodeURIComponent(log.filePath));
    conn.setReconnect(false);
    log.fetchWS = conn;
    function finish() {
      log.fetchWS = null;
      conn.disconnect();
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
      if (message.ok === false) { finish(); logFailed(log); return; }
      if (message.ready === true) { finish(); logReady(log, opts); }
    };
    conn.onError = function () {
      if (log.fetchWS !== conn) return;
      finish();
      logFailed(log);
    };
    // A close before the copy was reported ready is a failed download.
    conn.onClose = conn.onError;
    conn.connect();
  }

  // An error of a log: its tab closes and the service log shows why.
  function logFailed(log) {
    if (!isOpen(log)) return;
    closeLog(log);
    pushFragment();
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

  function onWheel(e) {
    if (!g_currentLog || $(document.body).hasClass("tw-no-log")) return;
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
      if (g_currentLog && g_currentLog.tailWS) stopFollow(g_currentLog); else startFollow();
    });
    $("#exportLog").on("click", function (e) {
      var href = exportLink();
      if (!href) { e.preventDefault(); return; }
      this.setAttribute("href", href);
    });
    $("#searchText").on("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); if (e.shiftKey) applySearchBackward(); else applySearch(); }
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
    $("#logView").on("dblclick", "tr.tw-row[data-s]", function (e) {
      if (!g_currentLog) return;
      e.preventDefault();
      if (window.getSelection) window.getSelection().removeAllRanges();
      toggleBookmark(g_currentLog, Number(this.getAttribute("data-s")));
    });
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
    g_slider.on("change", debounce(function (event) {
      var value = event && event.value && typeof event.value === "object" ? event.value.newValue : g_slider.slider("getValue");
      sliderJump(value);
    }, SLIDER_DEBOUNCE_MS));
    $("#sliderBox .slider-handle").attr({ "aria-label": "Position in the file", title: "Position in the file" });
  }

  function loadSettings() {
    $.ajax({ url: REST + "settings", method: "GET", dataType: "json" }).done(function (answer) {
      if (answer && answer.ok === true) {
        applySettings(answer);
        restoreFromFragment();
        loadRecentFiles($.isArray(g_curr.recentFiles) ? g_curr.recentFiles : []);
      } else {
        showNewFileTab();
      }
      document.body.setAttribute("data-ready", "true");
    }).fail(function (xhr) {
      if (restFailure(xhr)) return;
      showNewFileTab();
      document.body.setAttribute("data-ready", "true");
    });
  }

  function start() {
    if (g_curr.p !== "dashb") return;
    g_serviceLog = new LogDescriptor({ id: "log", proto: "virtual", path: "tarnwick.log" });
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

  // The source list of the new-file tab.
  function drawSourceList() {
    var $box = $("#sourceCards").empty();
    $("#sourceTable").empty();
    var list = [g_serviceLog].concat(g_settings.logDescriptors);
    list.forEach(function (d) {
      var $item = $("<div class=\"tw-source\">").attr("data-id", d.id);
      var label = d.isVirtual() ? "Service log" : d.path;
      if (d.isMultiple() && !d.isVirtual()) {
        $item.append($("<span class=\"tw-source-path\">").text(label));
        var $select = $("<select class=\"tw-files custom-select custom-select-sm\">").attr("aria-label", "Files of " + d.path);
        $select.append($("<option disabled selected>").text(d.files.length + " files"));
        d.files.forEach(function (f) { $select.append($("<option>").val(f).text(f)); });
        $select.on("change", function () {
          var f = $select.val();
          $select.prop("selectedIndex", 0);
          if (f) openFile(d, f);
        });
        $item.append($select);
      } else {
        $("<a href=\"#\" class=\"tw-open\">").text(label).on("click", function (e) {
          e.preventDefault();
          openFile(d, "");
        }).appendTo($item);
      }
      $box.append($item);
    });
  }

  function redrawSource() {
    if (!g_currentLog) drawSourceList();
  }

  function applySettings(answer) {
    var logs = answer.logs && $.isArray(answer.logs.descriptors) ? answer.logs.descriptors : [];
    g_settings = {
      login: {
        username: text(answer.login && answer.login.username),
        pwd: !!(answer.login && answer.login.pwd === true)
      },
      logDescriptors: logs.map(function (obj) { return new LogDescriptor(obj); })
    };
    drawSourceList();
  }

  function addRecentFile() {}

  function loadRecentFiles() {}

  function closeOpenDialog() {}

  function isSettingsDialogOpen() {
    return $("#settingsDialog").hasClass("show") || $("#folderDialog").hasClass("show");
  }

  function initSources() {}

  // ===== Entry ==============================================================

  // Kept for the other half of the page script and for tests that drive it.
  void MAX_RECENT_FILES;
  void PWD_PLACEHOLDER;
  void postJson;

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
