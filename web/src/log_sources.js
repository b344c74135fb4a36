import { fileNameOf, integer, text } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Log sources (client records)

export function LogDescriptor(obj) {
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

export function basePathOf(path) {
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
export function placeOf(d, path) {
  return d.isRemote() && d.server ? d.server + ":" + path : path;
}

export function findDescriptor(id) {
  if (state.serviceLog && id === state.serviceLog.id) return state.serviceLog;
  for (var i = 0; i < state.settings.logDescriptors.length; i++) {
    if (state.settings.logDescriptors[i].id === id) return state.settings.logDescriptors[i];
  }
  return null;
}
