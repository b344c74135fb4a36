import { KEEP_ALIVE_MS, RECONNECT_MS } from "./constants.js";

// WSConn

// One WebSocket use: keep-alive every 30 s while connected, reconnect 5 s
// after a drop unless reconnecting is off or disconnect() was called.
export function WSConn(path) {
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
