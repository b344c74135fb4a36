// The route table's matcher: exact and prefix paths, method lists, first
// registered route wins. Path decoding and cleaning live here too, because
// matching depends on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

enum class Match { kExact, kPrefix };

// Who may call a route, in three columns that every route fills in; the
// access wrappers (access.h) read them and nothing else. kUnset exists only
// so that a route that forgets a column is refused by Router::Add.
enum class RouteAccess {
  kUnset,
  kStatic,  // anyone, always: the error page needs its style sheets and images
  kOpen,    // anyone; before a password is set only this machine, with the setup session
  kSetup,   // the setup page: before a password is set, this machine without a setup session too
  kPage,    // a logged-in browser; a visitor without a session goes to the login page
  kRest,    // a logged-in caller; without a session 401
};
enum class RouteOrigin {
  kUnset,
  kAny,
  // A call that changes state: from our own pages only (Origin or Referer
  // of another site: 403).
  kSameOrigin,
  // A script that tells private facts: never included by another site's
  // page (Sec-Fetch-Site cross-site: 403).
  kNotIncludedElsewhere,
};
enum class RouteBody {
  kUnset,
  kAny,
  // The body must be JSON (415 otherwise): a page of another site can post
  // a form whose body happens to be JSON, but only as text/plain or a form
  // type.
  kJson,
};
struct RouteRules {
  RouteAccess access = RouteAccess::kUnset;
  RouteOrigin origin = RouteOrigin::kUnset;
  RouteBody body = RouteBody::kUnset;
};

struct Route {
  std::string path;
  Match match = Match::kExact;
  // Empty: any method. HEAD is its own method, not a form of GET.
  std::vector<http::verb> methods;
  RouteRules rules;
  Handler handler;
};

class Router {
 public:
  // Appends a route; earlier routes win. Error (kInvalidArgument, nothing
  // added): a column of its rules is unset, or it has no handler.
  Result<void> Add(Route route);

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
