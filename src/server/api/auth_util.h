// The small rules of login and access, kept apart from the handlers so that
// each can be tested on its own.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "server/http/http_types.h"

namespace tarnwick::server {

// The cookies of a request by name, from every "Cookie" header; the first of
// several cookies with one name counts. Pairs without "=" are skipped;
// values in double quotes lose them.
std::map<std::string, std::string, std::less<>> ParseCookies(const Request& request);

// A text escaped as a query-string value: letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte %XX.
std::string QueryEscape(std::string_view text);

// Where the login should send the visitor back to: "" for anything but a
// GET, and for "/tarnwick" and "/tarnwick/"; otherwise "?r=" followed by
// the request target (path and query as received), query-escaped.
std::string RedirectParams(http::verb method, std::string_view target);

// Whether a return target "r" is a path on this server: it starts with "/",
// its second character is neither "/" nor "\", and it holds no backslash,
// no control character, no blank and no byte outside ASCII (browsers drop
// tabs and line feeds from an address, so "/\t/evil" would become
// "//evil", another host).
bool IsLocalReturnTarget(std::string_view target);

// Whether a name typed at login is the stored account name: the typed one
// trimmed of surrounding white space, both compared ignoring ASCII case.
bool SameUserName(std::string_view typed, std::string_view stored);

// Whether a "Content-Type" value names JSON ("application/json", any
// parameters, any letter case).
bool IsJsonContentType(std::string_view contentType);

// Whether the browser says ("Sec-Fetch-Site") that a request comes from a
// page of another site: "cross-site", or "same-site" (another host of the
// same site). False without the header.
bool FetchedByAnotherSite(const Request& request);

// Whether a request comes from a page of another site: its
// "Sec-Fetch-Site" says "cross-site" or "same-site", or its "Origin" header,
// or without one its "Referer", names another scheme than the one the
// request came by (same_origin.h) or another host or port than its "Host"
// header. A request with none of the three (curl, scripts) is not counted
// as one.
bool IsCrossSite(const Request& request);

}  // namespace tarnwick::server
