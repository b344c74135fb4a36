/*
 * Finds the addresses and the name this machine goes by, and the address a client came from. The
 * functions don't call each other and keep no state; failures show in the return value, as an
 * empty string, an empty list or "localhost".
 */
#include "server/http/net_util.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <climits>

namespace tarnwick::server {

namespace asio = boost::asio;

std::string getOutboundIP() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return "";
  socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("8.8.8.8"), 80), ec);
  if (ec) return "";
  auto local = socket.local_endpoint(ec);
  if (ec) return "";
  return local.address().to_string();
}

std::vector<std::string> getLocalIps() {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    asio::ip::address address;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                bytes.begin());
      asio::ip::address_v6 v6(bytes);
      // The conversion below throws for an address that is not IPv4-mapped, so other IPv6
      // addresses must be skipped first.
      if (!v6.is_v4_mapped()) continue;
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    } else {
      continue;
    }
    if (address.is_loopback()) continue;
    result.push_back(address.to_string());
  }
  freeifaddrs(list);
  return result;
}

std::string Hostname() {
  // Zeroed and passed one byte short, so the name stays terminated even when gethostname cuts it.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string RemoteAddress(std::string_view forwardedFor, const asio::ip::tcp::endpoint& peer) {
  if (!forwardedFor.empty()) {
    size_t split = forwardedFor.find(", ");
    // Without a ", " split is npos and substr takes the whole text.
    return std::string(forwardedFor.substr(0, split));
  }
  asio::ip::address address = peer.address();
  if (address.is_loopback()) return "127.0.0.1";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (v4.is_loopback()) return "127.0.0.1";
    return v4.to_string();
  }
  return address.to_string();
}

}  // namespace tarnwick::server
