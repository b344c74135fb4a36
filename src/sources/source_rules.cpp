#include "sources/source_rules.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <limits>

#include "base/strings.h"

namespace tarnwick::sources {

std::span<const OfferedProtocol> OfferedProtocols() {
  static constexpr OfferedProtocol kOffered[] = {
      {LogProtocol::kLocal, "LOCAL", 0, false, true},
      {LogProtocol::kFtp, "FTP", 21, true, false},
      {LogProtocol::kSsh, "SSH", 22, true, true},
      {LogProtocol::kHttp, "HTTP", 0, false, false},
  };
  return kOffered;
}

bool WrittenAsUrl(LogProtocol protocol) { return protocol == LogProtocol::kHttp; }

namespace {

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

bool SplitHttpUrl(std::string_view written, LogDescriptor& out) {
  // The placeholder (not ASCII, so no URL holds it raw) goes through the
  // parse percent-encoded and comes out as the password's text.
  std::string url =
      ReplaceAll(std::string(written), kPasswordPlaceholder, PercentEncode(kPasswordPlaceholder));
  if (!url.starts_with("http://") && !url.starts_with("https://") &&
      url.find("://") == std::string::npos) {
    url = "http://" + url;
  }
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const boost::urls::url_view& view = *parsed;
  out.path = view.path();
  if (view.has_query()) out.path += "?" + std::string(view.encoded_query());
  std::string host = view.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  out.server = host;
  int64_t port = -1;
  std::string_view portText = view.port();
  if (!portText.empty() && portText.size() <= 10 &&
      std::ranges::all_of(portText, [](char c) { return c >= '0' && c <= '9'; })) {
    port = std::stoll(std::string(portText));
    if (port > std::numeric_limits<int32_t>::max()) port = -1;
  }
  const bool https = EqualFoldAscii(view.scheme(), "https");
  if (port < 0) port = https ? 443 : 80;
  out.port = static_cast<int32_t>(port);
  out.scheme = https ? "https" : "http";
  out.user = view.has_userinfo() ? std::string(view.user()) : std::string();
  out.password = view.has_password() ? std::string(view.password()) : std::string();
  return true;
}

void ResolvePasswordPlaceholder(const LogDescriptor* previous, LogDescriptor& out) {
  if (out.password != kPasswordPlaceholder) return;
  const bool sameTarget = previous != nullptr && previous->protocol == out.protocol &&
                          previous->server == out.server && previous->port == out.port &&
                          previous->user == out.user;
  out.password = sameTarget ? previous->password : std::string();
}

}  // namespace tarnwick::sources
