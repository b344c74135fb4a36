/*
 * Sorts hosts into global, loopback and link-local and refuses redirects that reach a local scope
 * other than the source's own. CheckRedirect judges the text of the next address, CheckPeer the
 * address a connection reached; both use checkScope. They share ownScope_, first taken from the
 * source's name and corrected by CheckPeer at hop 0, which therefore has to run before later hops
 * are judged.
 */
#include "remote/redirect_policy.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::remote {

namespace {

AddressScope ScopeOfV4(const boost::urls::ipv4_address& address) {
  const uint32_t bits = address.to_uint();
  if ((bits >> 24) == 127 || bits == 0) return AddressScope::kLoopback;
  if ((bits >> 16) == 0xA9FE) return AddressScope::kLinkLocal;  // 169.254.0.0/16
  return AddressScope::kGlobal;
}

AddressScope ScopeOfV6(const boost::urls::ipv6_address& address) {
  if (address.is_v4_mapped()) {
    const auto bytes = address.to_bytes();
    return ScopeOfV4(boost::urls::ipv4_address(
        boost::urls::ipv4_address::bytes_type{bytes[12], bytes[13], bytes[14], bytes[15]}));
  }
  if (address.is_loopback() || address.is_unspecified()) return AddressScope::kLoopback;
  const auto bytes = address.to_bytes();
  // The mask keeps the top two bits of the second byte: 0xBF gives 0x80, so febf::1 is inside, and
  // 0xC0 stays 0xC0, so fec0::1 is outside.
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return AddressScope::kLinkLocal;  // fe80::/10
  return AddressScope::kGlobal;
}

std::string_view SchemeOf(std::string_view url) {
  size_t colon = url.find("://");
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

}  // namespace

AddressScope ScopeOf(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // A zone ("fe80::1%eth0") says nothing about the scope.
  if (size_t zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  if (auto v4 = boost::urls::parse_ipv4_address(host)) return ScopeOfV4(*v4);
  if (auto v6 = boost::urls::parse_ipv6_address(host)) return ScopeOfV6(*v6);
  std::string name = LowerAscii(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return AddressScope::kLoopback;
  return AddressScope::kGlobal;
}

RedirectPolicy::RedirectPolicy(std::string_view sourceHost) : ownScope_(ScopeOf(sourceHost)) {}

Result<void> RedirectPolicy::checkScope(AddressScope scope, std::string_view where) const {
  if (scope == AddressScope::kGlobal || scope == ownScope_) return Ok();
  return Fail(Format("Redirect to a local address refused: %s", std::string(where)),
              ErrorKind::kPermissionDenied);
}

Result<void> RedirectPolicy::CheckRedirect(std::string_view from, std::string_view to) const {
  // A target without "://" has an empty scheme and is refused here too when from is https, so to
  // must be a full address.
  if (EqualFoldAscii(SchemeOf(from), "https") && !EqualFoldAscii(SchemeOf(to), "https")) {
    return Fail(Format("Redirect from https to http refused: %s", std::string(to)),
                ErrorKind::kPermissionDenied);
  }
  auto parsed = boost::urls::parse_uri(to);
  if (!parsed) return Fail(Format("Invalid redirect: %s", std::string(to)));
  // A name that resolves to a local address still passes here; CheckPeer judges it once connected.
  return checkScope(ScopeOf(parsed->host()), to);
}

Result<void> RedirectPolicy::CheckPeer(std::string_view ip, int hop) {
  const AddressScope scope = ScopeOf(ip);
  if (hop == 0) {
    // The source's own host: whatever it is, the user chose it.
    if (scope != AddressScope::kGlobal) ownScope_ = scope;
    return Ok();
  }
  return checkScope(scope, ip);
}

}  // namespace tarnwick::remote
