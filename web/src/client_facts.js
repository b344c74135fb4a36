// What the client knows of the service, as the service sends it in the
// page's start-up data (js/res.js, Tarnwick.Client): the protocols a
// source can use, the recent-files limit and the text that stands for a
// stored password. The client keeps no copy of its own; a member that is
// missing or of the wrong type reads as nothing offered.

// The boxes of a protocol the service does not describe: all of them.
var ALL_FIELDS = ["server", "path", "port", "user", "pwd"];

function protocolOf(raw) {
  var name = raw.name.toLowerCase();
  return {
    name: name,
    label: typeof raw.label === "string" && raw.label ? raw.label : name.toUpperCase(),
    defaultPort: Number.isInteger(raw.defaultPort) && raw.defaultPort > 0 ? raw.defaultPort : 0,
    fields: Array.isArray(raw.fields) ? raw.fields.filter(function (f) { return typeof f === "string"; }) : ALL_FIELDS,
    follow: raw.follow === true
  };
}

// The facts of `raw` (Tarnwick.Client), checked member by member.
export function clientFacts(raw) {
  var facts = raw && typeof raw === "object" ? raw : {};
  var protocols = Array.isArray(facts.protocols) ? facts.protocols : [];
  return {
    protocols: protocols.filter(function (p) { return p && typeof p.name === "string" && p.name; }).map(protocolOf),
    maxRecentFiles: Number.isInteger(facts.maxRecentFiles) && facts.maxRecentFiles > 0 ? facts.maxRecentFiles : 0,
    pwdPlaceholder: typeof facts.pwdPlaceholder === "string" ? facts.pwdPlaceholder : ""
  };
}

// The protocol named `name` (any letter case), or one that asks for every
// box and cannot be followed when the service offers none of that name.
export function protocolNamed(facts, name) {
  var wanted = String(name).toLowerCase();
  for (var i = 0; i < facts.protocols.length; i++) {
    if (facts.protocols[i].name === wanted) return facts.protocols[i];
  }
  return { name: wanted, label: wanted.toUpperCase(), defaultPort: 0, fields: ALL_FIELDS, follow: false };
}
