#include "server/http/same_origin.h"

#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <string>

#include "base/strings.h"

namespace tarnwick::server {

namespace {

// The default port of a scheme we accept; empty for any other scheme.
std::string_view DefaultPort(std::string_view scheme) {
  if (EqualFoldAscii(scheme, "http")) return "80";
  if (EqualFoldAscii(scheme, "https")) return "443";
  return {};
}

// The first element of a comma-separated header value, without blanks.
std::string_view FirstElement(std::string_view value) {
  return TrimBlanks(value.substr(0, value.find(',')));
}

// The value of parameter name in one element of "Forwarded"
// ("for=1.2.3.4;proto=https"), quotes removed; empty when absent.
std::string_view ForwardedParameter(std::string_view element, std::string_view name) {
  while (!element.empty()) {
    size_t semicolon = element.find(';');
    std::string_view pair = TrimBlanks(element.substr(0, semicolon));
    size_t equals = pair.find('=');
    if (equals != std::string_view::npos &&
        EqualFoldAscii(TrimBlanks(pair.substr(0, equals)), name)) {
      std::string_view value = TrimBlanks(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return {};
}

}  // namespace

bool SameOrigin(std::string_view originOrReferer, std::string_view host,
                std::string_view ownScheme) {
  auto origin = boost::urls::parse_uri(originOrReferer);
  if (!origin || !origin->has_authority()) return false;
  const std::string_view originDefault = DefaultPort(origin->scheme());
  const std::string_view ownDefault = DefaultPort(ownScheme);
  if (originDefault.empty() || !EqualFoldAscii(origin->scheme(), ownScheme)) return false;
  auto target = boost::urls::parse_authority(host);
  // The Host header is a bare host with an optional port, never user info.
  if (!target || target->has_userinfo()) return false;
  std::string originHost = LowerAscii(origin->encoded_host());
  std::string targetHost = LowerAscii(target->encoded_host());
  if (originHost.empty() || originHost != targetHost) return false;
  std::string_view originPort = origin->has_port() && !origin->port().empty()
                                    ? std::string_view(origin->port())
                                    : originDefault;
  std::string_view targetPort =
      target->has_port() && !target->port().empty() ? std::string_view(target->port()) : ownDefault;
  return originPort == targetPort;
}

std::string_view OwnScheme(const Request& request) {
  auto proto = request.find("X-Forwarded-Proto");
  if (proto != request.end() && EqualFoldAscii(FirstElement(proto->value()), "https"))
    return "https";
  auto forwarded = request.find(http::field::forwarded);
  if (forwarded != request.end() &&
      EqualFoldAscii(ForwardedParameter(FirstElement(forwarded->value()), "proto"), "https")) {
    return "https";
  }
  return "http";
}

}  // namespace tarnwick::server
