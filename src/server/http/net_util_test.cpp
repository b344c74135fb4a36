/*
 * Checks RemoteAddress against a table of header and peer pairs, and the functions that depend on
 * the machine only for properties that hold whatever its network looks like.
 */
#include "server/http/net_util.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

namespace ip = boost::asio::ip;

TEST(NetUtilTest, RemoteAddress) {
  struct Case {
    const char* forwardedFor;
    const char* peer;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.7, 10.0.0.1", "192.168.1.2", "10.0.0.7"},
      {"10.0.0.7", "192.168.1.2", "10.0.0.7"},
      {"", "192.168.1.2", "192.168.1.2"},
      {"", "127.0.0.1", "127.0.0.1"},
      {"", "127.0.0.5", "127.0.0.1"},
      {"", "::1", "127.0.0.1"},
      {"", "::ffff:127.0.0.1", "127.0.0.1"},
      {"", "::ffff:10.1.2.3", "10.1.2.3"},
      {"", "fe80::1", "fe80::1"},
  };
  for (const Case& c : cases) {
    // The port is arbitrary: RemoteAddress leaves it out of its result.
    ip::tcp::endpoint peer(ip::make_address(c.peer), 4321);
    EXPECT_EQ(RemoteAddress(c.forwardedFor, peer), c.want) << c.forwardedFor << " / " << c.peer;
  }
}

TEST(NetUtilTest, OwnAddressesAreNeverLoopback) {
  // With no interface besides loopback the list is empty and the loop checks nothing.
  for (const std::string& address : getLocalIps()) {
    EXPECT_FALSE(ip::make_address(address).is_loopback()) << address;
    EXPECT_TRUE(ip::make_address(address).is_v4()) << address;
  }
  std::string outbound = getOutboundIP();
  // Empty is accepted, so the test also passes on a machine without a network.
  if (!outbound.empty()) {
    EXPECT_TRUE(ip::make_address(outbound).is_v4()) << outbound;
  }
  EXPECT_FALSE(Hostname().empty());
}

}  // namespace
}  // namespace tarnwick::server
