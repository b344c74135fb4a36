#include "server/api/first_run.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::server {

namespace asio = boost::asio;

namespace {

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a Host header value names this machine by a loopback name or
// address.
bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) return false;
    boost::system::error_code ec;
    auto address = asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec && address.scope_id() == 0 && IsLoopback(address);
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (EqualFoldAscii(name, "localhost")) return true;
  // Only the strict dotted form: "127.1" or "0x7f.1" are names a resolver
  // might read differently.
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(std::string(name), ec);
  return !ec && address.is_loopback();
}

// The headers a proxy on the way adds: the standard one, the one every
// HTTP proxy must add, and the common ones of nginx, Apache and load
// balancers.
constexpr std::string_view kProxyHeaders[] = {
    "Forwarded", "Via", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "X-Real-IP"};

}  // namespace

bool CameThroughProxy(const Request& request) {
  return std::ranges::any_of(
      kProxyHeaders, [&](std::string_view name) { return request.find(name) != request.end(); });
}

bool AllowedBeforePassword(const asio::ip::address& peer, std::string_view host, bool proxied) {
  return !proxied && IsLoopback(peer) && IsLoopbackHost(host);
}

std::string FirstRunHint(int port) {
  return Format(
      "Set a password first: open http://localhost:%d/tarnwick on this machine, "
      "or through an SSH tunnel (ssh -L %d:localhost:%d host).",
      port, port, port);
}

}  // namespace tarnwick::server
