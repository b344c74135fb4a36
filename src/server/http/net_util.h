// Small network facts and text helpers the server shares.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"  // EscapeControl, which the server's log lines use

namespace tarnwick::server {

// The local address the system would use to reach the internet: a UDP
// socket connected (nothing is sent) to 8.8.8.8:80, its local address
// without the port. Empty when that fails (no route, no network).
std::string getOutboundIP();

// The IPv4 addresses (IPv4-mapped IPv6 ones too) of the network interfaces,
// loopback excluded, in interface order. Empty when the interfaces cannot
// be listed.
std::vector<std::string> getLocalIps();

// The machine's host name; "localhost" when it cannot be read.
std::string Hostname();

// The client's address: the first entry of a non-empty X-Forwarded-For
// (split at ", "), else the peer: "127.0.0.1" for any loopback address,
// an IPv4-mapped address as plain IPv4, otherwise its standard text form.
std::string RemoteAddress(std::string_view forwardedFor,
                          const boost::asio::ip::tcp::endpoint& peer);

}  // namespace tarnwick::server
