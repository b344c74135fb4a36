/*
 * Checks the login and access helpers through tables of inputs and expected results, one table per
 * rule. The failing input is streamed into the message, since the rows share one assertion line.
 * The last test builds whole requests: first one with two Cookie headers for the parser, then a
 * fresh POST per row, so that headers of one row cannot leak into the next.
 */
#include "server/api/auth_util.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(AuthUtilTest, OnlyPathsOfThisServerAreReturnTargets) {
  // The row with a tab has "\t" as its second character, so it passes the second-character test
  // and fails only in the byte loop. The NUL row needs the explicit length 7, because a plain
  // literal would end at the NUL and leave just "/", which is accepted.
  const std::pair<std::string, bool> cases[] = {
      {"/tarnwick", true},
      {"/tarnwick/help", true},
      {"/tarnwick/js/res.js?p=dashb&x=%2F", true},
      {"/", true},
      {"", false},
      {"tarnwick", false},
      {"http://evil.example/tarnwick", false},
      {"//evil.example", false},
      {"/\\evil.example", false},
      {"/a\\b", false},
      {"/\t/evil.example", false},
      {"/\n/evil.example", false},
      {"/ /evil.example", false},
      {"/tarnwick/\x7f", false},
      {"/caf\xc3\xa9", false},
      {std::string("/\0/evil", 7), false},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(IsLocalReturnTarget(target), want) << target;
}

TEST(AuthUtilTest, RedirectParamsEscapeTheTarget) {
  struct Case {
    http::verb method;
    const char* target;
    const char* want;
  };
  // The "&" of the target must come out as %26, or "c" would be read as a parameter of its own.
  // HEAD gives "" like POST, since only GET is sent back.
  const Case cases[] = {
      {http::verb::get, "/tarnwick/help", "?r=%2Ftarnwick%2Fhelp"},
      {http::verb::get, "/tarnwick/js/res.js?p=a b&c",
       "?r=%2Ftarnwick%2Fjs%2Fres.js%3Fp%3Da+b%26c"},
      {http::verb::get, "/tarnwick", ""},
      {http::verb::get, "/tarnwick/", ""},
      {http::verb::post, "/tarnwick/help", ""},
      {http::verb::head, "/tarnwick/help", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedirectParams(c.method, c.target), c.want) << c.target;
  // The \xff at the end covers a byte that is negative where char is signed.
  EXPECT_EQ(QueryEscape("aZ09-_.~ /?&=%\xff"), "aZ09-_.~+%2F%3F%26%3D%25%FF");
}

TEST(AuthUtilTest, UserNamesCompareTrimmedIgnoringCase) {
  struct Case {
    const char* typed;
    const char* stored;
    bool want;
  };
  // Only surrounding white space is dropped: "a dmin" keeps its inner blank and fails on length, 6
  // against 5.
  const Case cases[] = {
      {"admin", "admin", true},   {"  ADMIN\t", "admin", true}, {"Admin", "aDMIN", true},
      {"admin2", "admin", false}, {"adm", "admin", false},      {"", "admin", false},
      {"a dmin", "admin", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameUserName(c.typed, c.stored), c.want) << c.typed;
}

TEST(AuthUtilTest, JsonContentTypes) {
  // "application/jsonp" is one character longer than the 16 of "application/json", so a prefix
  // match is not enough. In "text/plain; application/json" only the part before the semicolon
  // counts.
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"application/json; charset=UTF-8", true},
      {"Application/JSON;charset=utf-8", true},
      {"text/plain", false},
      {"text/plain; application/json", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"application/jsonp", false},
      {"", false},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(IsJsonContentType(type), want) << type;
}

TEST(AuthUtilTest, CookiesAndCrossSiteHeaders) {
  Request request(http::verb::get, "/", 11);
  request.insert(http::field::cookie, "a=1; tarnwick_sid=abc; b");
  // insert adds a second Cookie header beside the first, where set would replace it.
  request.insert(http::field::cookie, "tarnwick_sid=second; c=\"quoted\"; =x");
  auto cookies = ParseCookies(request);
  EXPECT_EQ(cookies["tarnwick_sid"], "abc");
  EXPECT_EQ(cookies["a"], "1");
  EXPECT_EQ(cookies["c"], "quoted");
  // contains is used here because operator[] would add the missing name and return an empty text.
  EXPECT_FALSE(cookies.contains("b"));
  EXPECT_FALSE(cookies.contains(""));

  struct Case {
    const char* origin;  // null: no header
    const char* referer;
    bool want;
    // The default lets rows with three values stand for a request without this header.
    const char* fetchSite = nullptr;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"http://localhost:1714", nullptr, false},
      {"http://evil.example", nullptr, true},
      {"null", nullptr, true},
      {nullptr, "http://localhost:1714/tarnwick", false},
      {nullptr, "http://evil.example/page", true},
      // The Origin decides when both are there.
      {"http://localhost:1714", "http://evil.example/", false},
      {"http://evil.example", "http://localhost:1714/tarnwick", true},
      // A navigation from another site may carry neither header.
      {nullptr, nullptr, true, "cross-site"},
      {nullptr, nullptr, true, " Same-Site "},
      {nullptr, nullptr, false, "same-origin"},
      {nullptr, nullptr, false, "none"},
      {"http://evil.example", nullptr, true, "same-origin"},
      {"http://localhost:1714", nullptr, true, "cross-site"},
  };
  for (const Case& c : cases) {
    Request post(http::verb::post, "/tarnwick/rest/settings", 11);
    // The localhost:1714 rows match this Host, port included.
    post.set(http::field::host, "localhost:1714");
    if (c.origin != nullptr) post.set(http::field::origin, c.origin);
    if (c.referer != nullptr) post.set(http::field::referer, c.referer);
    if (c.fetchSite != nullptr) post.set("Sec-Fetch-Site", c.fetchSite);
    EXPECT_EQ(IsCrossSite(post), c.want)
        << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-") << " "
        << (c.fetchSite ? c.fetchSite : "-");
  }
}

}  // namespace
}  // namespace tarnwick::server
