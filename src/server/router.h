// The route table's matcher: exact and prefix paths, method lists, first
// registered route wins. Path decoding and cleaning live here too, because
// matching depends on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/http_types.h"

namespace tarnwick::server {

enum class Match { kExact, kPrefix };

struct Route {
  std::string path;
  Match match = Match::kExact;
  // Empty: any method. HEAD is its own method, not a form of GET.
  std::vector<http::verb> methods;
  Handler handler;
};

class Router {
 public:
  // Appends a route; earlier routes win.
  void Add(Route route);

  enum class Outcome { kFound, kMethodNotAllowed, kNotFound };
  struct Lookup {
    Outcome outcome = Outcome::kNotFound;
    const Route* route = nullptr;  // set for kFound
  };
  // The first route whose path and method match; kMethodNotAllowed when
  // some route's path matches but none of those takes the method.
  Lookup Find(std::string_view path, http::verb method) const;

  const std::vector<Route>& Routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Percent-decodes a URL path. Errors (kInvalidArgument): a "%" not followed
// by two hex digits, or a decoded NUL byte.
Result<std::string> DecodePath(std::string_view raw);

// The canonical form of a decoded path: one leading "/", no doubled "/",
// no "." or ".." segments (".." at the root stays at the root), a trailing
// "/" kept when the input had one.
std::string CleanPath(std::string_view path);

// Percent-encodes a decoded path for a Location header: everything but
// unreserved characters, "/" and the sub-delimiters that paths allow.
std::string EscapePath(std::string_view path);

}  // namespace tarnwick::server
