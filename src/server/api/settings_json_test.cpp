#include "server/api/settings_json.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "kv/db.h"
#include "logging/manager.h"
#include "sources/source_rules.h"
#include "testing/temp_dir.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

using sources::LogDescriptor;
using sources::LogProtocol;

// A source as the browser sends it.
LogDescriptorJson Sent(std::string id, std::string proto, std::string path, std::string server = "",
                       int32_t port = 0, std::string user = "", std::string pwd = "") {
  return LogDescriptorJson{std::move(id), std::move(proto), std::move(path), std::move(server),
                           port,          std::move(user),  std::move(pwd)};
}

LogDescriptor Source(sources::LogId id, LogProtocol protocol, std::string path,
                     std::string server = "", bool isNew = false) {
  LogDescriptor d;
  d.id = id;
  d.protocol = protocol;
  d.path = std::move(path);
  d.server = std::move(server);
  d.isNew = isNew;
  return d;
}

// One stored FTP source with a password, id 7.
sources::LogDescriptors StoredFtp() {
  LogDescriptor ftp;
  ftp.id = 7;
  ftp.protocol = LogProtocol::kFtp;
  ftp.path = "/logs/app.log";
  ftp.server = "ftp.example";
  ftp.port = 21;
  ftp.user = "bob";
  ftp.password = "s3cret";
  LogDescriptor web;
  web.id = 8;
  web.protocol = LogProtocol::kHttp;
  web.path = "/x.log";
  web.server = "web.example";
  web.port = 80;
  web.user = "amy";
  web.password = "p@ss:/word";
  return {ftp, web};
}

TEST(SettingsJsonTest, ClientFactsNameTheOfferedProtocols) {
  EXPECT_EQ(
      boost::json::serialize(ClientFactsJson()),
      R"({"maxRecentFiles":7,"protocols":[)"
      R"({"name":"local","label":"LOCAL","defaultPort":0,"fields":["server"],"follow":true},)"
      R"({"name":"ftp","label":"FTP","defaultPort":21,"fields":["server","path","port","user","pwd"],"follow":false},)"
      R"({"name":"ssh","label":"SSH","defaultPort":22,"fields":["server","path","port","user","pwd"],"follow":true},)"
      R"({"name":"http","label":"HTTP","defaultPort":0,"fields":["server"],"follow":false}],)"
      "\"pwdPlaceholder\":\"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\"}");
}

TEST(SettingsJsonTest, BodiesOfTheWrongShapeAreRefused) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"logs":{"descriptors":[]},"login":{"username":"","pwd":""}})", true},
      {R"({"logs":{"descriptors":[{"id":"x","proto":"ftp","port":21,"extra":[1]}]},"login":{},"more":1})",
       true},
      {R"({"logs":{"descriptors":[{"id":null,"port":null}]},"login":{"username":null}})", true},
      {R"({"logs":{"descriptors":[{"port":"21"}]},"login":{}})", false},
      {R"({"logs":{"descriptors":[{"port":21.5}]},"login":{}})", false},
      {R"({"logs":{"descriptors":[{"port":4294967296}]},"login":{}})", false},
      {R"({"logs":{"descriptors":[{"port":2147483648}]},"login":{}})", false},
      {R"({"logs":{"descriptors":[{"path":7}]},"login":{}})", false},
      {R"({"logs":{"descriptors":["x"]},"login":{}})", false},
      {R"({"logs":{"descriptors":{}},"login":{}})", false},
      {R"({"logs":{"descriptors":[]},"login":{"pwd":false}})", false},
      {R"({"logs":{"descriptors":[]},"login":{"currentPwd":1}})", false},
      {R"({"logs":{"descriptors":[]}})", false},
      {R"({"login":{}})", false},
      {R"({"logs":null,"login":null})", false},
      {"{}", false},
      {"null", false},
      {"[]", false},
      {"", false},
      {"{\"logs\":", false},
  };
  for (const auto& [body, valid] : cases)
    EXPECT_EQ(ParseSettingsUpdate(body).has_value(), valid) << body;

  auto update = ParseSettingsUpdate(
      R"({"logs":{"descriptors":[{"id":"abc","proto":"SSH","path":"/p","server":"s","port":22,"user":"u","pwd":"w"}]},)"
      R"("login":{"username":"admin","pwd":"x","currentPwd":" old "}})");
  ASSERT_TRUE(update);
  ASSERT_EQ(update->descriptors.size(), 1u);
  EXPECT_EQ(update->descriptors[0].proto, "SSH");
  EXPECT_EQ(update->descriptors[0].port, 22);
  EXPECT_EQ(update->descriptors[0].pwd, "w");
  EXPECT_EQ(update->username, "admin");
  EXPECT_EQ(update->pwd, "x");
  EXPECT_EQ(update->currentPwd, " old ");
}

TEST(SettingsJsonTest, WhatChangesTheAccount) {
  struct Case {
    const char* name;
    const char* password;
    const char* signedIn;
    bool changes;
  };
  const Case cases[] = {
      {"admin", "", "admin", false},  // the sources saved alone
      {"ADMIN", "", "admin", false},  // a change of letter case is not applied
      {"", "x", "admin", false},      // a password without a name: nothing
      {" \t", "x", "admin", false},  {"", "", "admin", true},          // deleting the account
      {"  ", "", "admin", true},     {"admin", "n3w", "admin", true},  // a new password
      {"admin", " ", "admin", true},  // a password of blanks is one
      {"root", "", "admin", true},    // a new name
      {" admin", "", "admin", true},  // names are not trimmed
      {"admin", "", "", true},        // an account made while none is signed in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangesAccount(c.name, c.password, c.signedIn), c.changes)
        << "'" << c.name << "', '" << c.password << "', signed in as '" << c.signedIn << "'";
  }
}

TEST(SettingsJsonTest, PreferencesBodies) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {R"({"viewMode":"classic","colorLines":"true"})", true},
      {R"({"viewMode":null})", true},
      {R"({"colorLines":true})", false},
      {R"({"viewMode":1})", false},
      {"null", false},
      {"\"x\"", false},
      {"nonsense", false},
  };
  for (const auto& [body, valid] : cases)
    EXPECT_EQ(ParsePreferencesUpdate(body).has_value(), valid) << body;
}

TEST(SettingsJsonTest, HttpUrlsAreSplit) {
  struct Case {
    std::string server;
    std::string wantServer;
    int32_t wantPort;
    std::string wantPath;
    std::string wantUser;
    std::string wantPassword;
    std::string wantScheme;
  };
  const Case cases[] = {
      {"logsrv:8080/app/x.log?tail=1", "logsrv", 8080, "/app/x.log?tail=1", "", "", "http"},
      {"logsrv/x.log", "logsrv", 80, "/x.log", "", "", "http"},
      {"https://secure.example/x.log", "secure.example", 443, "/x.log", "", "", "https"},
      {"HTTPS://secure.example/x.log", "secure.example", 443, "/x.log", "", "", "https"},
      {"https://secure.example:8443/x.log", "secure.example", 8443, "/x.log", "", "", "https"},
      {"http://logsrv:443/x.log", "logsrv", 443, "/x.log", "", "", "http"},
      {"http://bob:pa%40ss@logsrv/a%20b.log#frag", "logsrv", 80, "/a b.log", "bob", "pa@ss",
       "http"},
      {"http://[::1]:81/x", "::1", 81, "/x", "", "", "http"},
      {"http://logsrv:99999999999/x", "logsrv", 80, "/x", "", "", "http"},
      {"ftp://logsrv/x", "logsrv", 80, "/x", "", "", "http"},
  };
  for (const Case& c : cases) {
    LogDescriptorJson json = Sent("", "http", "ignored", c.server, 1, "u", "p");
    LogDescriptor got = logDescriptorFromJson(json, {});
    EXPECT_EQ(got.protocol, LogProtocol::kHttp) << c.server;
    EXPECT_EQ(got.server, c.wantServer) << c.server;
    EXPECT_EQ(got.port, c.wantPort) << c.server;
    EXPECT_EQ(got.path, c.wantPath) << c.server;
    EXPECT_EQ(got.user, c.wantUser) << c.server;
    EXPECT_EQ(got.password, c.wantPassword) << c.server;
    EXPECT_EQ(got.scheme, c.wantScheme) << c.server;
    EXPECT_EQ(logDescriptorToJson(got).at("scheme").as_string(), c.wantScheme) << c.server;
  }
  // Not a URL: the fields as given, and no scheme kept.
  LogDescriptorJson bad = Sent("", "http", "/p", "logsrv/%zz", 5, "u", "w");
  LogDescriptor got = logDescriptorFromJson(bad, {});
  EXPECT_EQ(got.server, "logsrv/%zz");
  EXPECT_EQ(got.path, "/p");
  EXPECT_EQ(got.port, 5);
  EXPECT_EQ(got.user, "u");
  EXPECT_EQ(got.password, "w");
  EXPECT_EQ(got.scheme, "");
}

TEST(SettingsJsonTest, LocalPathsAndProtocols) {
  const char kSep = std::filesystem::path::preferred_separator;
  const std::pair<std::string, std::string> cases[] = {
      {"/var/log/app", std::string("/var/log/app") + kSep},
      {"/var/log/app/", "/var/log/app/"},
      {"C:\\logs\\", "C:\\logs\\"},
      {"/var/log/app.log", "/var/log/app.log"},
      {"/var/log/*", "/var/log/*"},
      {"/var/log/app?", "/var/log/app?"},
      {"", std::string(1, kSep)},
  };
  for (const auto& [path, want] : cases) {
    LogDescriptor got = logDescriptorFromJson(Sent("", "local", path), {});
    EXPECT_EQ(got.path, want) << path;
  }
  EXPECT_EQ(logDescriptorFromJson(Sent("", "gopher", "/a.log"), {}).protocol, LogProtocol::kLocal);
  EXPECT_EQ(logDescriptorFromJson(Sent("", "Ssh", "/a"), {}).path, "/a");
}

// What a bare local path names on this machine decides whether it is a file
// or a folder; only a path that names nothing falls back to the dot rule.
TEST(SettingsJsonTest, ExistingFilesAndFoldersKeepTheirKind) {
  const char kSep = std::filesystem::path::preferred_separator;
  tarnwick::testing::TempDir dir;
  std::ofstream(dir.Join("syslog")) << "x\n";
  std::filesystem::create_directory(dir.Join("conf.d"));
  std::filesystem::create_symlink(dir.Join("syslog"), dir.Join("messages"));
  const std::pair<std::string, std::string> cases[] = {
      {dir.Join("syslog"), dir.Join("syslog")},         // a file without a dot
      {dir.Join("messages"), dir.Join("messages")},     // a link to one
      {dir.Join("conf.d"), dir.Join("conf.d") + kSep},  // a folder with a dot
      {dir.Join("secure"), dir.Join("secure") + kSep},  // nothing there: no dot, a folder
      {dir.Join("gone.log"), dir.Join("gone.log")},     // nothing there: a dot, a file
  };
  for (const auto& [path, want] : cases) {
    LogDescriptor got = logDescriptorFromJson(Sent("", "local", path), {});
    EXPECT_EQ(got.path, want) << path;
    EXPECT_EQ(got.IsMulti(), want.back() == kSep) << path;
  }

  // A stored source sent back with its stored path keeps it, whatever is
  // there now: a folder whose folder went, a file that became a folder.
  std::filesystem::create_directory(dir.Join("was-file"));
  sources::LogDescriptors stored = {Source(3, LogProtocol::kLocal, dir.Join("secure") + kSep),
                                    Source(4, LogProtocol::kLocal, dir.Join("was-file"))};
  EXPECT_EQ(logDescriptorFromJson(Sent(sources::HashId(3), "local", stored[0].path), stored).path,
            stored[0].path);
  EXPECT_EQ(logDescriptorFromJson(Sent(sources::HashId(4), "local", stored[1].path), stored).path,
            stored[1].path);
  // A new path for a stored source follows the rule.
  EXPECT_EQ(
      logDescriptorFromJson(Sent(sources::HashId(4), "local", dir.Join("syslog")), stored).path,
      dir.Join("syslog"));
}

TEST(SettingsJsonTest, IdsOnlyForStoredSources) {
  sources::LogDescriptors stored = StoredFtp();
  EXPECT_EQ(logDescriptorFromJson(Sent(sources::HashId(7), "ftp", "/a.log"), stored).id, 7u);
  // A well-formed id that is not stored (deleted, or never issued) makes a
  // new source, which the store gives a fresh id.
  EXPECT_EQ(logDescriptorFromJson(Sent(sources::HashId(9), "ftp", "/a.log"), stored).id, 0u);
  EXPECT_EQ(logDescriptorFromJson(Sent("garbage", "ftp", "/a.log"), stored).id, 0u);
  EXPECT_FALSE(logDescriptorFromJson(Sent(sources::HashId(7), "ftp", "/a.log"), stored).isNew);
}

TEST(SettingsJsonTest, PlaceholderKeepsThePasswordOnlyForTheSameTarget) {
  sources::LogDescriptors stored = StoredFtp();
  const std::string ph(sources::kPasswordPlaceholder);
  const std::string ftpId = sources::HashId(7);
  const std::string webId = sources::HashId(8);
  struct Case {
    const char* name;
    LogDescriptorJson json;
    std::string wantPassword;
  };
  const Case cases[] = {
      {"same FTP target", {ftpId, "ftp", "/other.log", "ftp.example", 21, "bob", ph}, "s3cret"},
      {"new password", {ftpId, "ftp", "/logs/app.log", "ftp.example", 21, "bob", "new"}, "new"},
      {"cleared", {ftpId, "ftp", "/logs/app.log", "ftp.example", 21, "bob", ""}, ""},
      {"other server", {ftpId, "ftp", "/logs/app.log", "evil.example", 21, "bob", ph}, ""},
      {"other port", {ftpId, "ftp", "/logs/app.log", "ftp.example", 2121, "bob", ph}, ""},
      {"other user", {ftpId, "ftp", "/logs/app.log", "ftp.example", 21, "eve", ph}, ""},
      {"other protocol", {ftpId, "ssh", "/logs/app.log", "ftp.example", 21, "bob", ph}, ""},
      {"new source", {"", "ftp", "/logs/app.log", "ftp.example", 21, "bob", ph}, ""},
      {"FTP turned into a URL elsewhere",
       {ftpId, "http", "", "http://bob:" + ph + "@evil.example/x", 0, "", ""},
       ""},
      {"same URL",
       {webId, "http", "", "http://amy:" + ph + "@web.example/x.log", 0, "", ""},
       "p@ss:/word"},
      {"URL on another host",
       {webId, "http", "", "http://amy:" + ph + "@evil.example/x.log", 0, "", ""},
       ""},
      {"URL with another user",
       {webId, "http", "", "http://eve:" + ph + "@web.example/x.log", 0, "", ""},
       ""},
      {"URL on another port",
       {webId, "http", "", "http://amy:" + ph + "@web.example:81/x.log", 0, "", ""},
       ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(logDescriptorFromJson(c.json, stored).password, c.wantPassword) << c.name;
  // A placeholder elsewhere in a URL is never replaced by a password.
  LogDescriptor inPath =
      logDescriptorFromJson(Sent(webId, "http", "", "http://web.example/" + ph), stored);
  EXPECT_EQ(inPath.path.find("p@ss"), std::string::npos);
  EXPECT_EQ(inPath.password, "");
}

TEST(SettingsJsonTest, AnswersNeverCarryAPassword) {
  tarnwick::testing::TempDir dir;
  std::ofstream(dir.Join("a.log")) << "x\n";
  std::filesystem::create_directory(dir.Join("sub.log"));
  std::filesystem::create_directory(dir.Join("empty"));
  struct Case {
    LogDescriptor descriptor;
    std::string want;
  };
  LogDescriptor ftp = StoredFtp()[0];
  LogDescriptor folder = Source(3, LogProtocol::kLocal, dir.Path() + "/", "", true);
  LogDescriptor emptyFolder = Source(4, LogProtocol::kLocal, dir.Join("empty") + "/");
  LogDescriptor file = Source(5, LogProtocol::kLocal, dir.Join("a.log"));
  const Case cases[] = {
      {ftp, R"({"id":")" + sources::HashId(7) +
                R"(","proto":"ftp","path":"/logs/app.log","server":"ftp.example",)"
                R"("port":21,"user":"bob","pwd":")" +
                std::string(sources::kPasswordPlaceholder) +
                R"(","multi":false,"files":null,"listing":false,"isNew":false})"},
      {folder,
       R"({"id":")" + sources::HashId(3) + R"(","proto":"local","path":")" + folder.path +
           R"(","server":"","port":0,"user":"","pwd":"","multi":true,"files":["a.log"],"listing":false,)"
           R"("isNew":true})"},
      {emptyFolder,
       R"({"id":")" + sources::HashId(4) + R"(","proto":"local","path":")" + emptyFolder.path +
           R"(","server":"","port":0,"user":"","pwd":"","multi":true,"files":null,"listing":false,)"
           R"("isNew":false})"},
      {file,
       R"({"id":")" + sources::HashId(5) + R"(","proto":"local","path":")" + file.path +
           R"(","server":"","port":0,"user":"","pwd":"","multi":false,"files":null,"listing":false,)"
           R"("isNew":false})"},
  };
  for (const Case& c : cases) {
    std::string got = boost::json::serialize(logDescriptorToJson(c.descriptor));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnwick::server
