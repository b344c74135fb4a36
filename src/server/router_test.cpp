#include "server/router.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

// The inputs count as already decoded. Besides doubled slashes and dots, the rows pin the ending:
// "/tarnwick/css/.." names a folder and so keeps a final "/", while "/.." stays at the root.
TEST(RouterTest, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/tarnwick", "/tarnwick"},
      {"/tarnwick/", "/tarnwick/"},
      {"//tarnwick", "/tarnwick"},
      {"/tarnwick//css/a.css", "/tarnwick/css/a.css"},
      {"/tarnwick/./css", "/tarnwick/css"},
      {"/tarnwick/css/../js/a.js", "/tarnwick/js/a.js"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/tarnwick/css/..", "/tarnwick/"},
      {"/a/.", "/a/"},
      {"/..", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(RouterTest, DecodePath) {
  // "%2e%2e" comes out as ".." unresolved, since that is left to CleanPath, and "+" stays a plus
  // because it means a space only in form data.
  const std::pair<const char*, const char*> good[] = {
      {"/a%20b", "/a b"}, {"/%2e%2e/x", "/../x"}, {"/a%2Fb", "/a/b"}, {"/plain", "/plain"}, {"/a+b", "/a+b"}};
  for (const auto& [in, want] : good) {
    auto decoded = DecodePath(in);
    ASSERT_TRUE(decoded) << in;
    EXPECT_EQ(*decoded, want) << in;
  }
  // In turn: no digits, one digit, two characters that are not hex, and an escaped NUL.
  for (const char* in : {"/a%", "/a%2", "/a%zz", "/a%00b"}) EXPECT_FALSE(DecodePath(in)) << in;
}

TEST(RouterTest, EscapePathKeepsSlashesAndEncodesTheRest) {
  // "?", "#" and "%" must be encoded, or a browser would read them as the start of a query, a
  // fragment or an escape.
  EXPECT_EQ(EscapePath("/a b/c?d#e%"), "/a%20b/c%3Fd%23e%25");
  EXPECT_EQ(EscapePath("/tarnwick/css/x.css"), "/tarnwick/css/x.css");
}

TEST(RouterTest, FirstMatchingRouteWinsAndMethodsMatter) {
  Router router;
  int hit = 0;
  auto handler = [&hit](int id) -> Handler {
    return [&hit, id](RequestContext&) -> asio::awaitable<Reply> {
      hit = id;
      co_return Reply(StringResponse());
    };
  };
  router.Add({"/", Match::kExact, {http::verb::get}, handler(1)});
  router.Add({"/tarnwick/js/res.js", Match::kExact, {http::verb::get}, handler(2)});
  router.Add({"/tarnwick/js/", Match::kPrefix, {}, handler(3)});
  router.Add({"/tarnwick/rest/settings", Match::kExact, {http::verb::get}, handler(4)});
  router.Add({"/tarnwick/rest/settings", Match::kExact, {http::verb::post}, handler(5)});

  struct Case {
    const char* path;
    http::verb method;
    Router::Outcome outcome;
    size_t routeIndex;
  };
  const Case cases[] = {
      {"/", http::verb::get, Router::Outcome::kFound, 0},
      {"/", http::verb::head, Router::Outcome::kMethodNotAllowed, 0},
      {"/x", http::verb::get, Router::Outcome::kNotFound, 0},
      {"/tarnwick/js/res.js", http::verb::get, Router::Outcome::kFound, 1},
      {"/tarnwick/js/res.js", http::verb::post, Router::Outcome::kFound, 2},  // the prefix takes any method
      {"/tarnwick/js/a.js", http::verb::delete_, Router::Outcome::kFound, 2},
      {"/tarnwick/js", http::verb::get, Router::Outcome::kNotFound, 0},
      {"/tarnwick/rest/settings", http::verb::get, Router::Outcome::kFound, 3},
      {"/tarnwick/rest/settings", http::verb::post, Router::Outcome::kFound, 4},
      {"/tarnwick/rest/settings", http::verb::put, Router::Outcome::kMethodNotAllowed, 0},
  };
  for (const Case& c : cases) {
    auto found = router.Find(c.path, c.method);
    EXPECT_EQ(found.outcome, c.outcome) << c.path << " " << http::to_string(c.method);
    if (c.outcome == Router::Outcome::kFound && found.route != nullptr) {
      EXPECT_EQ(found.route, &router.Routes()[c.routeIndex]) << c.path << " " << http::to_string(c.method);
    }
  }
}

}  // namespace
}  // namespace tarnwick::server
