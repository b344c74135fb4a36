#include "server/same_origin.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <boost/url/authority_view.hpp>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/strings.h"

namespace tarnwick::server {

bool SameOrigin(std::string_view originOrReferer, std::string_view host) {
  auto origin = boost::urls::parse_uri(originOrReferer);
  if (!origin || !origin->has_authority()) return false;
  std::string scheme = LowerAscii(origin->scheme());
  std::string_view defaultPort;
  if (scheme == "http") {
    defaultPort = "80";
  } else if (scheme == "https") {
    defaultPort = "443";
  } else {
    return false;
  }
  auto target = boost::urls::parse_authority(host);
  // The Host header is a bare host with an optional port, never user info.
  if (!target || target->has_userinfo()) return false;
  std::string originHost = LowerAscii(origin->encoded_host());
  std::string targetHost = LowerAscii(target->encoded_host());
  if (originHost.empty() || originHost != targetHost) return false;
  std::string_view originPort = origin->has_port() && !origin->port().empty() ? std::string_view(origin->port()) : defaultPort;
  std::string_view targetPort = target->has_port() && !target->port().empty() ? std::string_view(target->port()) : defaultPort;
  return originPort == targetPort;
}

}  // namespace tarnwick::server
