// Where an HTTP source's download may be led. A redirect may not go from
// https to http, and may not lead to this machine or its local network
// (loopback, unspecified or link-local addresses) unless the source's own
// host is such an address: otherwise any server the user names could make
// the service fetch internal addresses for it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::remote {

// The kinds of address a redirect must not reach by surprise.
enum class AddressScope {
  kGlobal,     // anything else
  kLoopback,   // 127.0.0.0/8, ::1, 0.0.0.0 and :: (which reach this host), "localhost"
  kLinkLocal,  // 169.254.0.0/16, fe80::/10
};

// The scope of a host as a URL or a connection names it: an IPv4 or IPv6
// address (with or without brackets; IPv4-mapped IPv6 as its IPv4
// address), or a name, which is kGlobal except "localhost" and names below
// ".localhost".
AddressScope ScopeOf(std::string_view host);

// One download's redirect rules. Not thread-safe; one per download.
class RedirectPolicy {
 public:
  // sourceHost: the source's own server.
  explicit RedirectPolicy(std::string_view sourceHost);

  // Before following a redirect from the address from to the address to.
  // Errors: "Redirect from https to http refused: %s" and "Redirect to a
  // local address refused: %s" (with to).
  Result<void> CheckRedirect(std::string_view from, std::string_view to) const;
  // Once a connection is made, before a request goes out on it: ip is the
  // peer's address, hop 0 the source's own request. The source's own
  // connection sets which local scope later hops may reach too.
  Result<void> CheckPeer(std::string_view ip, int hop);

 private:
  Result<void> checkScope(AddressScope scope, std::string_view where) const;

  AddressScope ownScope_;
};

}  // namespace tarnwick::remote
