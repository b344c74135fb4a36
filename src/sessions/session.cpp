/*
 * Builds the text of a Set-Cookie header from a cookie's name, value and options, adding an
 * attribute only when its option asks for it.
 */
#include "sessions/session.h"

#include "base/format.h"

namespace tarnwick::sessions {

// The attributes come in a fixed order and the tests compare the whole text, so moving a line here
// changes the expected strings.
std::string Cookie::String() const {
  std::string out = name + "=" + value;
  if (!options.path.empty()) out += "; Path=" + options.path;
  if (!options.domain.empty()) out += "; Domain=" + options.domain;
  if (options.maxAge > 0) {
    out += Format("; Max-Age=%d", options.maxAge);
  } else if (options.maxAge < 0) {
    out += "; Max-Age=0";
  }
  if (options.httpOnly) out += "; HttpOnly";
  if (options.secure) out += "; Secure";
  switch (options.sameSite) {
    case SameSite::kNotSet:
      break;
    case SameSite::kDefault:
      out += "; SameSite";
      break;
    case SameSite::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSite::kNone:
      out += "; SameSite=None";
      break;
  }
  return out;
}

}  // namespace tarnwick::sessions
