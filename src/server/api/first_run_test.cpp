/*
 * Pins down the first-run rule by calling its functions directly, with no service or socket
 * involved. Two tables pair inputs with the expected answer, and a loop runs the rows with EXPECT
 * checks, so one wrong row does not hide the rows after it. The first table takes the proxy answer
 * as a plain bool; the second checks how that bool is derived from a request's headers.
 */
#include "server/api/first_run.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(FirstRunTest, OnlyLoopbackPeersNamingThisMachineGetIn) {
  struct Case {
    const char* peer;
    const char* host;
    bool proxied;
    bool allowed;
  };
  const Case cases[] = {
      // Loopback names and addresses, with and without a port.
      {"127.0.0.1", "localhost", false, true},
      {"127.0.0.1", "localhost:1714", false, true},
      {"127.0.0.1", "LocalHost:1714", false, true},
      {"127.0.0.1", "127.0.0.1:1714", false, true},
      {"127.0.0.1", "127.0.0.1", false, true},
      {"127.0.0.1", "127.1.2.3:80", false, true},
      {"127.0.0.1", "[::1]:1714", false, true},
      {"127.0.0.1", "[::1]", false, true},
      {"127.0.0.1", "[0:0:0:0:0:0:0:1]:1714", false, true},
      {"127.0.0.1", "[::ffff:127.0.0.1]:1714", false, true},
      {"::1", "localhost:1714", false, true},
      {"::ffff:127.0.0.1", "localhost:1714", false, true},
      {"127.9.9.9", "localhost", false, true},
      // Another name on loopback: DNS rebinding, or a name we cannot vouch for.
      {"127.0.0.1", "evil.example", false, false},
      {"127.0.0.1", "evil.example:1714", false, false},
      {"127.0.0.1", "localhost.evil.example", false, false},
      {"127.0.0.1", "evil.localhost", false, false},
      {"127.0.0.1", "localhost.", false, false},
      {"127.0.0.1", "10.0.0.5:1714", false, false},
      {"127.0.0.1", "127.1", false, false},
      {"127.0.0.1", "0x7f.0.0.1", false, false},
      {"127.0.0.1", "2130706433", false, false},
      {"127.0.0.1", "[::2]:1714", false, false},
      {"127.0.0.1", "[::1", false, false},
      {"127.0.0.1", "[::1]x", false, false},
      {"127.0.0.1", "::1", false, false},
      {"127.0.0.1", "localhost:", false, false},
      {"127.0.0.1", "localhost:17x4", false, false},
      {"127.0.0.1", "localhost:1714:1", false, false},
      {"127.0.0.1", "localhost:123456", false, false},
      {"127.0.0.1", " localhost", false, false},
      {"127.0.0.1", "", false, false},
      // Through a proxy: its clients may be anywhere.
      {"127.0.0.1", "localhost:1714", true, false},
      // From the network, whatever the Host header says.
      {"10.213.0.2", "localhost:1714", false, false},
      {"10.213.0.2", "127.0.0.1:1714", false, false},
      {"192.168.1.20", "[::1]:1714", false, false},
      {"::ffff:10.0.0.1", "localhost", false, false},
      {"fe80::1", "localhost", false, false},
      {"::", "localhost", false, false},
      {"0.0.0.0", "localhost", false, false},
  };
  for (const Case& c : cases) {
    auto peer = boost::asio::ip::make_address(c.peer);
    EXPECT_EQ(AllowedBeforePassword(peer, c.host, c.proxied), c.allowed)
        << "peer " << c.peer << ", Host \"" << c.host << "\", proxied " << c.proxied;
  }
}

TEST(FirstRunTest, AnyProxyHeaderCountsAsAProxy) {
  struct Case {
    const char* header;  // null: none
    const char* value;
    bool proxied;
  };
  // Presence decides, not content: an empty "x-forwarded-for" counts. Names must match whole, so
  // "X-Forwarded" does not.
  const Case cases[] = {
      {nullptr, "", false},
      {"Forwarded", "for=10.0.0.7", true},
      {"X-Forwarded-For", "10.0.0.7", true},
      {"x-forwarded-for", "", true},
      {"X-Real-IP", "10.0.0.7", true},
      {"X-Forwarded-Host", "tarnwick.example", true},
      {"X-FORWARDED-PROTO", "https", true},
      {"Via", "1.1 proxy", true},
      {"X-Forwarded", "for=10.0.0.7", false},
      {"Referer", "http://localhost/", false},
  };
  for (const Case& c : cases) {
    // A fresh request for each row keeps one row's header out of the next; 11 is Beast's notation
    // for HTTP/1.1.
    Request request{boost::beast::http::verb::get, "/tarnwick", 11};
    request.set(boost::beast::http::field::host, "localhost");
    if (c.header != nullptr) request.insert(c.header, c.value);
    EXPECT_EQ(CameThroughProxy(request), c.proxied) << (c.header ? c.header : "(none)");
  }
}

TEST(FirstRunTest, HintNamesTheLocalAddressAndATunnel) {
  // The tunnel uses the same port at both ends, so a browser at its far end still sends
  // "localhost:1714" as Host, a name the first table accepts.
  EXPECT_EQ(FirstRunHint(1714),
            "Set a password first: open http://localhost:1714/tarnwick on this machine, "
            "or through an SSH tunnel (ssh -L 1714:localhost:1714 host).");
}

}  // namespace
}  // namespace tarnwick::server
