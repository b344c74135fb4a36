/*
 * Checks the redirect rules without a network: hosts, addresses and peer IPs are given as text.
 * The first test covers ScopeOf, on which both checks rest. The second builds a policy per case
 * and asks CheckRedirect, so the source's scope comes from its name alone. The last calls
 * CheckPeer, where the peer at hop 0 can change what later hops may reach.
 */
#include "remote/redirect_policy.h"

#include <gtest/gtest.h>

namespace tarnwick::remote {
namespace {

TEST(RedirectPolicyTest, ScopesOfAddressesAndNames) {
  struct Case {
    std::string host;
    AddressScope scope;
  } cases[] = {
      {"127.0.0.1", AddressScope::kLoopback},
      {"127.255.1.2", AddressScope::kLoopback},
      {"0.0.0.0", AddressScope::kLoopback},
      {"::1", AddressScope::kLoopback},
      {"[::1]", AddressScope::kLoopback},
      {"::", AddressScope::kLoopback},
      {"::ffff:127.0.0.1", AddressScope::kLoopback},
      {"localhost", AddressScope::kLoopback},
      {"LocalHost.", AddressScope::kLoopback},
      {"a.localhost", AddressScope::kLoopback},
      {"169.254.169.254", AddressScope::kLinkLocal},
      {"169.254.0.1", AddressScope::kLinkLocal},
      {"fe80::1", AddressScope::kLinkLocal},
      {"[fe80::1%25eth0]", AddressScope::kLinkLocal},
      {"febf::1", AddressScope::kLinkLocal},
      {"fec0::1", AddressScope::kGlobal},
      {"::ffff:169.254.1.1", AddressScope::kLinkLocal},
      {"169.253.0.1", AddressScope::kGlobal},
      {"128.0.0.1", AddressScope::kGlobal},
      {"192.0.2.1", AddressScope::kGlobal},
      {"logs.example", AddressScope::kGlobal},
      {"localhost.example", AddressScope::kGlobal},
      {"2001:db8::1", AddressScope::kGlobal},
  };
  for (const Case& c : cases) EXPECT_EQ(ScopeOf(c.host), c.scope) << c.host;
}

TEST(RedirectPolicyTest, RedirectsKeepHttpsAndStayOutOfLocalAddresses) {
  struct Case {
    std::string source, from, to;
    std::string error;  // empty: allowed
  } cases[] = {
      {"logs.example", "https://logs.example/a", "https://other.example/a", ""},
      {"logs.example", "http://logs.example/a", "https://other.example/a", ""},
      {"logs.example", "http://logs.example/a", "http://other.example/a", ""},
      {"logs.example", "https://logs.example/a", "http://logs.example/a",
       "Redirect from https to http refused: http://logs.example/a"},
      {"logs.example", "HTTPS://logs.example/a", "http://x.example/a",
       "Redirect from https to http refused: http://x.example/a"},
      {"logs.example", "http://logs.example/a", "http://127.0.0.1/a",
       "Redirect to a local address refused: http://127.0.0.1/a"},
      {"logs.example", "http://logs.example/a", "http://localhost:8080/a",
       "Redirect to a local address refused: http://localhost:8080/a"},
      {"logs.example", "http://logs.example/a", "http://169.254.169.254/latest",
       "Redirect to a local address refused: http://169.254.169.254/latest"},
      {"logs.example", "http://logs.example/a", "http://[fe80::1]/a",
       "Redirect to a local address refused: http://[fe80::1]/a"},
      {"logs.example", "http://logs.example/a", "http://[::]/a",
       "Redirect to a local address refused: http://[::]/a"},
      // The source's own host is local: redirects of the same kind are its own business.
      {"127.0.0.1", "http://127.0.0.1/a", "http://localhost/b", ""},
      {"localhost", "http://localhost/a", "http://[::1]/b", ""},
      {"169.254.10.10", "http://169.254.10.10/a", "http://169.254.10.11/b", ""},
      {"127.0.0.1", "http://127.0.0.1/a", "http://169.254.169.254/b",
       "Redirect to a local address refused: http://169.254.169.254/b"},
  };
  for (const Case& c : cases) {
    // A fresh policy per case, because the scope it holds comes from c.source; without a CheckPeer
    // call it stays that way.
    RedirectPolicy policy(c.source);
    Result<void> allowed = policy.CheckRedirect(c.from, c.to);
    if (c.error.empty()) {
      // The message is read only if the expectation fails, so error() is not called on a success.
      EXPECT_TRUE(allowed) << c.to << ": " << allowed.error().Message();
    } else {
      ASSERT_FALSE(allowed) << c.to;
      EXPECT_EQ(allowed.error().Message(), c.error);
    }
  }
}

// What the connection reached decides too: a name that resolves to a local
// address is refused after a redirect, and the source's own connection
// tells which local kind is its own.
TEST(RedirectPolicyTest, ConnectionsAfterARedirectAreChecked) {
  RedirectPolicy global("logs.example");
  EXPECT_TRUE(global.CheckPeer("192.0.2.7", 0));
  EXPECT_TRUE(global.CheckPeer("192.0.2.8", 1));
  Result<void> refused = global.CheckPeer("127.0.0.1", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Redirect to a local address refused: 127.0.0.1");
  // Hop numbers need not rise: anything but 0 is judged as a later hop.
  EXPECT_FALSE(global.CheckPeer("fe80::2", 1));

  RedirectPolicy resolvedLocal("logs.example");  // a name that resolves to this host
  // The name gave kGlobal; this call turns the policy's own scope to kLoopback, and without it the
  // next line would be refused.
  EXPECT_TRUE(resolvedLocal.CheckPeer("127.0.0.1", 0));
  EXPECT_TRUE(resolvedLocal.CheckPeer("127.0.0.1", 1));
  // Loopback as own scope does not open link-local addresses.
  EXPECT_FALSE(resolvedLocal.CheckPeer("169.254.169.254", 1));
}

}  // namespace
}  // namespace tarnwick::remote
