// Until an account with a password exists, the service answers only a
// person at this machine: anyone who reaches the port could otherwise read
// every file the service can, and set the password themselves.
//
// A request counts as local when it arrives on a loopback address and its
// Host header names this machine by a loopback name. The Host check stops
// DNS rebinding: a page of another site whose name an attacker points at
// 127.0.0.1 reaches the loopback interface too, but its requests carry
// that site's name.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "server/http/http_types.h"

namespace tarnwick::server {

// Whether a request may be served while no password is set:
// - peer is a loopback address: 127.0.0.0/8, ::1, or ::ffff:127.x.x.x;
// - host (the Host header) is "localhost" (any letter case), an IPv4
//   address of 127.0.0.0/8 in dotted form, or a bracketed IPv6 loopback
//   address ("[::1]"), each with or without ":port". Any other name, also
//   "*.localhost" or the machine's own name, and an empty Host are refused;
// - proxied is false (CameThroughProxy): a proxy's own clients may be
//   anywhere.
bool AllowedBeforePassword(const boost::asio::ip::address& peer, std::string_view host,
                           bool proxied);

// Whether a request carries a header that a proxy adds on the way
// ("Forwarded", "Via", "X-Forwarded-For", "X-Forwarded-Host",
// "X-Forwarded-Proto", "X-Real-IP"), in any letter case, empty or not.
bool CameThroughProxy(const Request& request);

// The line a refused visitor reads: how to set the password.
std::string FirstRunHint(int port);

}  // namespace tarnwick::server
