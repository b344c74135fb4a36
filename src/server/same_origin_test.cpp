#include "server/same_origin.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(SameOriginTest, ComparesHostAndPort) {
  struct Case {
    const char* header;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"http://localhost:8080", "localhost:8080", true},
      {"http://localhost:8080/tarnwick/settings?x=1", "localhost:8080", true},
      {"https://logs.example.com", "logs.example.com", true},
      {"http://LOCALHOST:8080", "localhost:8080", true},
      {"http://localhost", "localhost:80", true},
      {"http://localhost:80", "localhost", true},
      {"https://example.com", "example.com:443", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", true},
      // Another port, another host, another scheme's default port.
      {"http://localhost:8081", "localhost:8080", false},
      {"http://localhost", "localhost:8080", false},
      {"https://example.com", "example.com:80", false},
      {"http://evil.example", "localhost:8080", false},
      {"http://localhost.evil.example:8080", "localhost:8080", false},
      {"http://evil.example/http://localhost:8080", "localhost:8080", false},
      {"http://localhost:8080@evil.example:8080", "localhost:8080", false},
      {"http://[::1]:8080", "127.0.0.1:8080", false},
      // Nothing usable.
      {"null", "localhost:8080", false},
      {"", "localhost:8080", false},
      {"localhost:8080", "localhost:8080", false},
      {"//localhost:8080", "localhost:8080", false},
      {"file:///etc/passwd", "localhost:8080", false},
      {"ftp://localhost:8080", "localhost:8080", false},
      {"http://localhost:8080", "", false},
      {"http://localhost:8080", "user@localhost:8080", false},
      {"http://:8080", ":8080", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(c.header, c.host), c.want) << "'" << c.header << "' vs host '" << c.host << "'";
  }
}

}  // namespace
}  // namespace tarnwick::server
