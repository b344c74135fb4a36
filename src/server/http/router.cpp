#include "server/http/router.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::server {

Result<void> Router::Add(Route route) {
  const RouteRules& rules = route.rules;
  if (rules.access == RouteAccess::kUnset || rules.origin == RouteOrigin::kUnset ||
      rules.body == RouteBody::kUnset) {
    return Fail(Format("route %s: its access rules are not all given", route.path),
                ErrorKind::kInvalidArgument);
  }
  if (!route.handler)
    return Fail(Format("route %s has no handler", route.path), ErrorKind::kInvalidArgument);
  routes_.push_back(std::move(route));
  return Ok();
}

Router::Lookup Router::Find(std::string_view path, http::verb method) const {
  bool pathMatched = false;
  for (const Route& route : routes_) {
    bool matches = route.match == Match::kExact ? path == route.path : path.starts_with(route.path);
    if (!matches) continue;
    pathMatched = true;
    if (route.methods.empty() ||
        std::find(route.methods.begin(), route.methods.end(), method) != route.methods.end()) {
      return {Outcome::kFound, &route};
    }
  }
  return {pathMatched ? Outcome::kMethodNotAllowed : Outcome::kNotFound, nullptr};
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) {
        return Fail("invalid escape in path", ErrorKind::kInvalidArgument);
      }
      int high = HexValue(raw[i + 1]);
      int low = HexValue(raw[i + 2]);
      if (high < 0 || low < 0) return Fail("invalid escape in path", ErrorKind::kInvalidArgument);
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return Fail("NUL in path", ErrorKind::kInvalidArgument);
    out += c;
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(pos, slash - pos);
    if (segment.empty() || segment == ".") {
      // skip
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  if (out.empty()) return "/";
  // A trailing "/" (or a last segment of "." or "..", which name a folder)
  // keeps the path a folder path.
  bool folder = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..") ||
                path == "." || path == "..";
  if (folder) out += '/';
  return out;
}

std::string EscapePath(std::string_view path) { return PercentEncode(path, "-._~/!$&'()*+,;=:@"); }

}  // namespace tarnwick::server
