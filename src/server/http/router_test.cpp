#include "server/http/router.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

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
  const std::pair<const char*, const char*> good[] = {{"/a%20b", "/a b"},
                                                      {"/%2e%2e/x", "/../x"},
                                                      {"/a%2Fb", "/a/b"},
                                                      {"/plain", "/plain"},
                                                      {"/a+b", "/a+b"}};
  for (const auto& [in, want] : good) {
    auto decoded = DecodePath(in);
    ASSERT_TRUE(decoded) << in;
    EXPECT_EQ(*decoded, want) << in;
  }
  for (const char* in : {"/a%", "/a%2", "/a%zz", "/a%00b"}) EXPECT_FALSE(DecodePath(in)) << in;
}

TEST(RouterTest, EscapePathKeepsSlashesAndEncodesTheRest) {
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
  const RouteRules open{RouteAccess::kOpen, RouteOrigin::kAny, RouteBody::kAny};
  ASSERT_TRUE(router.Add({"/", Match::kExact, {http::verb::get}, open, handler(1)}));
  ASSERT_TRUE(
      router.Add({"/tarnwick/js/res.js", Match::kExact, {http::verb::get}, open, handler(2)}));
  ASSERT_TRUE(router.Add({"/tarnwick/js/", Match::kPrefix, {}, open, handler(3)}));
  ASSERT_TRUE(
      router.Add({"/tarnwick/rest/settings", Match::kExact, {http::verb::get}, open, handler(4)}));
  ASSERT_TRUE(
      router.Add({"/tarnwick/rest/settings", Match::kExact, {http::verb::post}, open, handler(5)}));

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
      {"/tarnwick/js/res.js", http::verb::post, Router::Outcome::kFound,
       2},  // the prefix takes any method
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
      EXPECT_EQ(found.route, &router.Routes()[c.routeIndex])
          << c.path << " " << http::to_string(c.method);
    }
  }
}

// A route must say who may call it: one that leaves any of its columns
// unset, or has no handler, is refused and never answers.
TEST(RouterTest, RouteWithoutItsAccessColumnsIsRefused) {
  const Handler handler = [](RequestContext&) -> asio::awaitable<Reply> {
    co_return Reply(StringResponse());
  };
  const RouteRules complete{RouteAccess::kRest, RouteOrigin::kSameOrigin, RouteBody::kJson};
  struct Case {
    const char* name;
    RouteRules rules;
    bool withHandler;
    bool added;
  };
  const Case cases[] = {
      {"all columns", complete, true, true},
      {"no columns", RouteRules{}, true, false},
      {"no access", {RouteAccess::kUnset, RouteOrigin::kAny, RouteBody::kAny}, true, false},
      {"no origin", {RouteAccess::kPage, RouteOrigin::kUnset, RouteBody::kAny}, true, false},
      {"no body", {RouteAccess::kPage, RouteOrigin::kAny, RouteBody::kUnset}, true, false},
      {"no handler", complete, false, false},
  };
  for (const Case& c : cases) {
    Router router;
    Result<void> added = router.Add(
        {"/new", Match::kExact, {http::verb::get}, c.rules, c.withHandler ? handler : nullptr});
    EXPECT_EQ(added.has_value(), c.added) << c.name;
    if (!added) {
      EXPECT_TRUE(added.error().Is(ErrorKind::kInvalidArgument)) << c.name;
    }
    EXPECT_EQ(router.Find("/new", http::verb::get).outcome,
              c.added ? Router::Outcome::kFound : Router::Outcome::kNotFound)
        << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::server
