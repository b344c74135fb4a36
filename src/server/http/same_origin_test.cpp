#include "server/http/same_origin.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(SameOriginTest, ComparesSchemeHostAndPort) {
  struct Case {
    const char* header;
    const char* host;
    const char* ownScheme;
    bool want;
  };
  const Case cases[] = {
      {"http://localhost:8080", "localhost:8080", "http", true},
      {"http://localhost:8080/tarnwick/settings?x=1", "localhost:8080", "http", true},
      {"HTTP://LOCALHOST:8080", "localhost:8080", "http", true},
      {"http://localhost", "localhost:80", "http", true},
      {"http://localhost:80", "localhost", "http", true},
      {"http://[::1]:8080", "[::1]:8080", "http", true},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", "http", true},
      // Behind a proxy that ended TLS.
      {"https://logs.example.com", "logs.example.com", "https", true},
      {"https://example.com", "example.com:443", "https", true},
      {"https://example.com:8443", "example.com:8443", "https", true},
      // Another scheme: another origin, also on the same host and port.
      {"https://logs.example.com", "logs.example.com", "http", false},
      {"https://localhost:8080", "localhost:8080", "http", false},
      {"http://localhost:8080", "localhost:8080", "https", false},
      {"http://example.com", "example.com", "https", false},
      {"https://example.com:80", "example.com", "http", false},
      // Another port, another host.
      {"http://localhost:8081", "localhost:8080", "http", false},
      {"http://localhost", "localhost:8080", "http", false},
      {"https://example.com", "example.com:80", "https", false},
      {"http://evil.example", "localhost:8080", "http", false},
      {"http://localhost.evil.example:8080", "localhost:8080", "http", false},
      {"http://evil.example/http://localhost:8080", "localhost:8080", "http", false},
      {"http://localhost:8080@evil.example:8080", "localhost:8080", "http", false},
      {"http://[::1]:8080", "127.0.0.1:8080", "http", false},
      // Nothing usable.
      {"null", "localhost:8080", "http", false},
      {"", "localhost:8080", "http", false},
      {"localhost:8080", "localhost:8080", "http", false},
      {"//localhost:8080", "localhost:8080", "http", false},
      {"file:///etc/passwd", "localhost:8080", "http", false},
      {"ftp://localhost:8080", "localhost:8080", "ftp", false},
      {"http://localhost:8080", "", "http", false},
      {"http://localhost:8080", "user@localhost:8080", "http", false},
      {"http://:8080", ":8080", "http", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(c.header, c.host, c.ownScheme), c.want)
        << "'" << c.header << "' vs host '" << c.host << "' reached by " << c.ownScheme;
  }
}

TEST(SameOriginTest, OwnSchemeIsHttpUnlessAProxySaysHttps) {
  struct Case {
    const char* header;  // null: none
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {nullptr, "", "http"},
      {"X-Forwarded-Proto", "https", "https"},
      {"x-forwarded-proto", "HTTPS", "https"},
      {"X-Forwarded-Proto", "https, http", "https"},
      {"X-Forwarded-Proto", "http", "http"},
      {"X-Forwarded-Proto", "httpsx", "http"},
      {"X-Forwarded-Proto", "", "http"},
      {"Forwarded", "for=10.0.0.7;proto=https", "https"},
      {"Forwarded", "for=10.0.0.7; Proto=\"https\";host=logs", "https"},
      {"Forwarded", "for=10.0.0.7;proto=http, for=10.0.0.8;proto=https", "http"},
      {"Forwarded", "for=10.0.0.7", "http"},
      {"Forwarded", "proto", "http"},
  };
  for (const Case& c : cases) {
    Request request{boost::beast::http::verb::post, "/tarnwick/rest/settings", 11};
    if (c.header != nullptr) request.insert(c.header, c.value);
    EXPECT_EQ(OwnScheme(request), c.want) << (c.header ? c.header : "(none)") << ": " << c.value;
  }
}

}  // namespace
}  // namespace tarnwick::server
