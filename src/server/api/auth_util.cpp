/*
 * Pulls cookies, content types and origin headers out of requests, compares login names, and
 * builds and checks login return targets. Parsing works on string views into the caller's text,
 * narrowed by a shared trim helper, and copies only what is returned or rewritten. The cross-site
 * check asks the browser's fetch header first and then compares Origin or Referer with Host. The
 * functions keep no state between calls.
 */
#include "server/api/auth_util.h"

#include "server/http/same_origin.h"

namespace tarnwick::server {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A missing header and an empty one look alike to the caller. The view points into the request,
// which must outlive it.
std::string_view HeaderValue(const Request& request, http::field field) {
  auto found = request.find(field);
  return found == request.end() ? std::string_view() : std::string_view(found->value());
}

}  // namespace

std::map<std::string, std::string, std::less<>> ParseCookies(const Request& request) {
  std::map<std::string, std::string, std::less<>> cookies;
  auto [begin, end] = request.equal_range(http::field::cookie);
  for (auto header = begin; header != end; ++header) {
    std::string_view rest = header->value();
    while (!rest.empty()) {
      size_t semicolon = rest.find(';');
      std::string_view pair = TrimSpace(rest.substr(0, semicolon));
      // rest moves past the semicolon before any continue below, so a skipped pair still brings
      // the loop nearer its end.
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view name = TrimSpace(pair.substr(0, equals));
      std::string_view value = TrimSpace(pair.substr(equals + 1));
      // A lone quote is both front and back; the length test leaves it as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (name.empty()) continue;
      // emplace leaves a name already present untouched, which is what lets the first cookie win,
      // across headers too.
      cookies.emplace(std::string(name), std::string(value));
    }
  }
  return cookies;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be negative and would index outside kHex; as unsigned, 0xff gives 15 and
    // 15, so "%FF".
    auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string RedirectParams(http::verb method, std::string_view target) {
  if (method != http::verb::get || target == "/tarnwick" || target == "/tarnwick/") return "";
  // The comparison above is exact, so "/tarnwick?x=1" still yields "?r=%2Ftarnwick%3Fx%3D1".
  return "?r=" + QueryEscape(target);
}

bool IsLocalReturnTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return false;
  }
  return true;
}

bool SameUserName(std::string_view typed, std::string_view stored) {
  typed = TrimSpace(typed);
  // Equal lengths let the loop index both texts with one counter.
  if (typed.size() != stored.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (LowerAscii(typed[i]) != LowerAscii(stored[i])) return false;
  }
  return true;
}

bool IsJsonContentType(std::string_view contentType) {
  // Without a ";" find returns npos and substr takes the whole value.
  std::string_view media = TrimSpace(contentType.substr(0, contentType.find(';')));
  constexpr std::string_view kJson = "application/json";
  if (media.size() != kJson.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    if (LowerAscii(media[i]) != kJson[i]) return false;
  }
  return true;
}

bool FetchedByAnotherSite(const Request& request) {
  auto site = request.find("Sec-Fetch-Site");
  if (site == request.end()) return false;
  std::string value(TrimSpace(site->value()));
  for (char& c : value) c = LowerAscii(c);
  // "same-site" is another host of the same site: not us either.
  return value == "cross-site" || value == "same-site";
}

bool IsCrossSite(const Request& request) {
  // Browsers say where every request comes from, also a navigation that
  // carries neither Origin nor Referer.
  if (FetchedByAnotherSite(request)) return true;
  // Any other fetch value, even "same-origin", does not settle the matter; the headers below still
  // count.
  std::string_view from = HeaderValue(request, http::field::origin);
  if (from.empty()) from = HeaderValue(request, http::field::referer);
  if (from.empty()) return false;
  return !SameOrigin(from, HeaderValue(request, http::field::host), OwnScheme(request));
}

}  // namespace tarnwick::server
