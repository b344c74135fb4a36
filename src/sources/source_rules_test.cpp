/*
 * Checks the rules between a source as a person writes it and the stored record: how an HTTP URL
 * splits into fields, what becomes of a placeholder password, and which protocols are offered or
 * written as a URL. The tests share no state; each builds its own descriptors and calls the
 * functions directly. Table rows are named in the failure message, so a failure points to its row.
 */
#include "sources/source_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::sources {
namespace {

TEST(SourceRulesTest, SplitHttpUrl) {
  struct Case {
    std::string url;
    std::string scheme, server;
    int32_t port;
    std::string path, user, password;
  };
  const std::string placeholder(kPasswordPlaceholder);
  // The first row names no scheme and the ftp row another one; both end as http on port 80.
  // Brackets around an IPv6 address are not part of server, and the placeholder's non-ASCII
  // characters come out unencoded.
  const Case cases[] = {
      {"example.org/logs/a.log", "http", "example.org", 80, "/logs/a.log", "", ""},
      {"HTTPS://example.org/a?b=1", "https", "example.org", 443, "/a?b=1", "", ""},
      {"http://bob:pw@[::1]:8080/x", "http", "::1", 8080, "/x", "bob", "pw"},
      {"ftp://example.org/a", "http", "example.org", 80, "/a", "", ""},
      {"http://bob:" + placeholder + "@h/x", "http", "h", 80, "/x", "bob", placeholder},
  };
  for (const Case& c : cases) {
    LogDescriptor out;
    ASSERT_TRUE(SplitHttpUrl(c.url, out)) << c.url;
    EXPECT_EQ(out.scheme, c.scheme) << c.url;
    EXPECT_EQ(out.server, c.server) << c.url;
    EXPECT_EQ(out.port, c.port) << c.url;
    EXPECT_EQ(out.path, c.path) << c.url;
    EXPECT_EQ(out.user, c.user) << c.url;
    EXPECT_EQ(out.password, c.password) << c.url;
  }
  // The space makes the host invalid; the server set beforehand must survive the failed split.
  LogDescriptor untouched;
  untouched.server = "kept";
  EXPECT_FALSE(SplitHttpUrl("http://a b/", untouched));
  EXPECT_EQ(untouched.server, "kept");
}

TEST(SourceRulesTest, PlaceholderKeepsThePasswordOnlyForTheSameTarget) {
  LogDescriptor stored;
  stored.protocol = LogProtocol::kFtp;
  stored.server = "h";
  stored.port = 21;
  stored.user = "bob";
  stored.password = "s3cret";
  struct Case {
    const char* name;
    void (*change)(LogDescriptor&);
    std::string want;
  };
  const Case cases[] = {
      {"same target", [](LogDescriptor&) {}, "s3cret"},
      {"other server", [](LogDescriptor& d) { d.server = "other"; }, ""},
      {"other port", [](LogDescriptor& d) { d.port = 2121; }, ""},
      {"other user", [](LogDescriptor& d) { d.user = "eve"; }, ""},
      {"other protocol", [](LogDescriptor& d) { d.protocol = LogProtocol::kSsh; }, ""},
  };
  for (const Case& c : cases) {
    LogDescriptor sent = stored;
    // The placeholder goes in before change runs, so each row is a person editing at most one
    // field and leaving the password alone.
    sent.password = std::string(kPasswordPlaceholder);
    c.change(sent);
    ResolvePasswordPlaceholder(&stored, sent);
    EXPECT_EQ(sent.password, c.want) << c.name;
  }
  // Without a previous record there is nothing to restore, and the placeholder must not remain as
  // a literal password.
  LogDescriptor fresh = stored;
  fresh.password = std::string(kPasswordPlaceholder);
  ResolvePasswordPlaceholder(nullptr, fresh);
  EXPECT_EQ(fresh.password, "");
  LogDescriptor typed = stored;
  typed.password = "new";
  ResolvePasswordPlaceholder(&stored, typed);
  EXPECT_EQ(typed.password, "new");
}

TEST(SourceRulesTest, OffersTheProtocolsThatAreReadAndWritesOnlyHttpAsAUrl) {
  std::vector<LogProtocol> offered;
  for (const OfferedProtocol& p : OfferedProtocols()) offered.push_back(p.protocol);
  // Comparing vectors checks the order too, not just the set.
  EXPECT_EQ(offered, (std::vector<LogProtocol>{LogProtocol::kLocal, LogProtocol::kFtp,
                                               LogProtocol::kSsh, LogProtocol::kHttp}));
  // SFTP is not offered, yet a record can hold it, so the question must have an answer for it as
  // well.
  const struct {
    LogProtocol protocol;
    bool url;
  } cases[] = {{LogProtocol::kLocal, false},
               {LogProtocol::kFtp, false},
               {LogProtocol::kSsh, false},
               {LogProtocol::kHttp, true},
               {LogProtocol::kSftp, false}};
  for (const auto& c : cases) EXPECT_EQ(WrittenAsUrl(c.protocol), c.url) << String(c.protocol);
}

}  // namespace
}  // namespace tarnwick::sources
