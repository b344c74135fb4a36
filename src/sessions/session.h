// The request side of the web-session store: cookies, the per-request
// session cache and the session object a handler works with. These are
// plain structs so that the web server can fill them from its own request
// type and copy the cookies they collect into its response.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tarnwick::sessions {

enum class SameSite : uint8_t {
  kNotSet,   // no SameSite attribute
  kDefault,  // the attribute without a value
  kLax,
  kStrict,
  kNone,
};

// Attributes of a session cookie.
struct CookieOptions {
  std::string path;
  std::string domain;
  // Seconds. 0: no Max-Age (a cookie for the browser's session); negative:
  // the cookie is to be dropped ("Max-Age=0"), and saving such a session
  // deletes it.
  int64_t maxAge = 0;
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::kNotSet;

  bool operator==(const CookieOptions&) const = default;
};

struct Cookie {
  std::string name;
  std::string value;
  CookieOptions options;

  // The value of a "Set-Cookie" header: "name=value; Path=/; Max-Age=60;
  // HttpOnly; Secure; SameSite=Lax", attributes only when set. A negative
  // max age gives "Max-Age=0".
  std::string String() const;

  bool operator==(const Cookie&) const = default;
};

// A byte string value, told apart from a text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// One session value: the kinds the stored value encoding carries.
using Value = std::variant<bool, int64_t, uint64_t, std::string, Bytes>;
using Values = std::map<std::string, Value, std::less<>>;

// One browser session as a request sees it.
struct Session {
  std::string name;  // the cookie name
  std::string id;    // empty until first saved
  Values values;
  CookieOptions options;  // the store's options unless a caller changes them
  bool isNew = true;      // no live stored session was found for the request
};

// What the store needs of a request, and where it leaves its answers.
struct RequestContext {
  // The request's cookies by name (the first of several with one name).
  std::map<std::string, std::string, std::less<>> cookies;
  // Sessions handed out by Store::Get for this request, by name, with the
  // error of loading them. The sessions stay put as long as the context.
  struct CachedSession {
    std::unique_ptr<Session> session;
    std::optional<Error> error;
  };
  std::map<std::string, CachedSession, std::less<>> sessions;
  // Cookies to send with the response ("Set-Cookie"), in the order set.
  std::vector<Cookie> responseCookies;
};

}  // namespace tarnwick::sessions
