// The settings and preferences endpoints end to end: the real service, real
// HTTP, the stored records read back from the data file after stop.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "logging/manager.h"
#include "server/api/settings_json.h"
#include "sources/log_descriptor_store.h"
#include "sources/source_rules.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

using testing::JsonOf;
using testing::ServiceProcess;
using testing::TestBrowser;
namespace json = boost::json;

using testing::Status;

// Reads the sources through a store of its own, with passwords as they are stored and not as the
// answers show them. A store that cannot be opened gives an empty list, so callers check the size
// before they look at entries.
sources::LogDescriptors StoredSources(ServiceProcess& service) {
  sources::LogDescriptors out;
  service.Prepare([&](kv::DB& db) {
    auto logger = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
    auto store = sources::NewLogDescriptorStore(db, *(*logger)->ForCategory("tarnwick"));
    if (store) (void)(*store)->GetDescriptors(out);
  });
  return out;
}

// Clients see only the hash of a source's id, so the search hashes each stored id to compare. The
// result points into list and is valid only while list lives unchanged; nullptr means that no
// source has this id.
const sources::LogDescriptor* ById(const sources::LogDescriptors& list, const std::string& hashId) {
  for (const auto& d : list) {
    if (sources::HashId(d.id) == hashId) return &d;
  }
  return nullptr;
}

// A blank name with an empty password is planned as a reset of the account, not as "no change".
// That does no harm here because these tests create no account.
std::string SaveBody(const json::array& descriptors) {
  return json::serialize(json::object{{"logs", json::object{{"descriptors", descriptors}}},
                                      {"login", json::object{{"username", ""}, {"pwd", ""}}}});
}

TEST(SettingsE2E, SourcesRoundTrip) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  auto empty = browser.Get("/tarnwick/rest/settings");
  // In an answer the login's pwd is a flag that tells whether a password is set; in a save it is a
  // string. The two shapes are not interchangeable, and a save with a flag of true is refused in
  // the next test.
  ASSERT_EQ(Status(empty), 200);
  EXPECT_EQ(empty.response[boost::beast::http::field::cache_control], "no-cache");
  EXPECT_EQ(JsonOf(empty), (json::value{{"ok", true},
                                        {"logs", {{"descriptors", json::array()}}},
                                        {"login", {{"username", ""}, {"pwd", false}}}}));

  tarnwick::testing::TempDir logs;
  tarnwick::testing::WriteFile(logs.Join("a.log"), "x\n");
  const std::string placeholder(sources::kPasswordPlaceholder);
  // Later checks address these entries by position: 0 is the folder that gets deleted, 2 the HTTP
  // source written as host, port and path in one string, 3 the one that moves to another host, 6
  // the FTP source that keeps its password.
  json::array sent = {
      {{"proto", "local"}, {"path", logs.Path()}},
      {{"proto", "local"}, {"path", logs.Join("a.log")}},
      {{"proto", "http"}, {"server", "logsrv:8080/app/x.log?tail=1"}},
      {{"proto", "HTTP"},
       {"server", "https://amy:pw@secure.example/x.log"},
       {"user", "no"},
       {"pwd", "no"}},
      {{"proto", "http"},
       {"server", "logsrv/%zz"},
       {"path", "/p"},
       {"port", 7},
       {"user", "u"},
       {"pwd", "w"}},
      {{"proto", "gopher"}, {"path", "/x.log"}},
      {{"proto", "ftp"},
       {"path", "/l.log"},
       {"server", "ftp.example"},
       {"port", 21},
       {"user", "bob"},
       {"pwd", "s3cret"}},
  };
  auto saved = browser.PostJson("/tarnwick/rest/settings", SaveBody(sent));
  ASSERT_EQ(Status(saved), 200);
  EXPECT_EQ(saved.response.body().find("s3cret"), std::string::npos);
  // Searched with its quotes, because a bare pw would also match the "pwd" keys of the answer.
  EXPECT_EQ(saved.response.body().find("\"pw\""), std::string::npos);
  json::array answered = JsonOf(saved).at("logs").at("descriptors").as_array();
  ASSERT_EQ(answered.size(), sent.size());
  std::vector<std::string> ids;
  // Answers come in the order sent, so ids[n] stays the id of sent[n] for the rest of the test.
  for (const json::value& d : answered) {
    ids.emplace_back(d.at("id").as_string());
    EXPECT_GE(ids.back().size(), 5u);
    EXPECT_EQ(d.at("isNew"), true);
  }
  // A directory is answered with a trailing slash and lists its files; a single file has null
  // there.
  EXPECT_EQ(answered[0].at("path"), json::value(logs.Path() + "/"));
  EXPECT_EQ(answered[0].at("multi"), true);
  EXPECT_EQ(answered[0].at("files"), (json::array{"a.log"}));
  EXPECT_EQ(answered[1].at("multi"), false);
  EXPECT_TRUE(answered[1].at("files").is_null());
  EXPECT_EQ(answered[3].at("pwd"), json::value(placeholder));
  // An unknown protocol is not refused: the gopher entry comes back as a local source.
  EXPECT_EQ(answered[5].at("proto"), "local");
  EXPECT_EQ(answered[6].at("pwd"), json::value(placeholder));

  // Saved again without the pattern source; the FTP source with the
  // placeholder, one HTTP source moved to another host with it.
  json::array second = {answered[1], answered[2], answered[3], answered[6]};
  // The dashboard sends an HTTP source as its whole URL.
  second[1].as_object()["server"] = "http://logsrv:8080/app/x.log?tail=1";
  // The URL carries the placeholder as its password. On the old host that would stand for the
  // stored one; here the host differs, so it must not be resolved.
  second[2].as_object()["server"] = "https://amy:" + placeholder + "@evil.example/x.log";
  auto resaved = browser.PostJson("/tarnwick/rest/settings", SaveBody(second));
  ASSERT_EQ(Status(resaved), 200);
  // The four entries are the former 1, 2, 3 and 6, so now[2] is the moved source and now[3] the
  // FTP source. Their ids came along, hence isNew is false.
  json::array now = JsonOf(resaved).at("logs").at("descriptors").as_array();
  ASSERT_EQ(now.size(), 4u);
  for (const json::value& d : now) EXPECT_EQ(d.at("isNew"), false) << d;
  // The moved HTTP source lost its password; the FTP source kept its own.
  EXPECT_EQ(now[2].at("server"), "evil.example");
  EXPECT_EQ(now[2].at("pwd"), "") << "a stored password followed the source to another host";
  EXPECT_EQ(now[3].at("pwd"), json::value(placeholder));

  // A new source, also one sent with the id of the deleted one, gets an id
  // never used before.
  json::array third = now;
  // Answers give the server split from its port and path, so the whole URL is put back before the
  // entry is sent again.
  third[1].as_object()["server"] = "http://logsrv:8080/app/x.log?tail=1";
  third[2].as_object()["server"] = "https://amy@evil.example/x.log";
  third.push_back(json::object{{"proto", "local"}, {"path", "/n1.log"}});
  // ids[0] belonged to the folder dropped by the second save. The placeholder has no stored
  // password to stand for either, and the last loop of the test checks that it is not stored
  // literally.
  third.push_back(
      json::object{{"id", ids[0]}, {"proto", "local"}, {"path", "/n2.log"}, {"pwd", placeholder}});
  auto added = browser.PostJson("/tarnwick/rest/settings", SaveBody(third));
  ASSERT_EQ(Status(added), 200);
  json::array last = JsonOf(added).at("logs").at("descriptors").as_array();
  ASSERT_EQ(last.size(), 6u);
  // Holds all seven ids of the first save, including deleted ones. Of the six sources now, four
  // are known; had the deleted id been given out again, fresh would be 1 instead of 2.
  std::set<std::string> seen(ids.begin(), ids.end());
  int fresh = 0;
  for (const json::value& d : last) {
    if (!seen.contains(std::string(d.at("id").as_string()))) ++fresh;
  }
  EXPECT_EQ(fresh, 2);
  // The service has to end first: the stored records are read straight from its data file.
  EXPECT_EQ(service.Stop(), 0);

  sources::LogDescriptors stored = StoredSources(service);
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(ById(stored, ids[0]), nullptr);
  const sources::LogDescriptor* http = ById(stored, ids[2]);
  ASSERT_NE(http, nullptr);
  // "logsrv:8080/app/x.log?tail=1" was split into host, port and path, and the query stays part of
  // the path.
  EXPECT_EQ(http->server, "logsrv");
  EXPECT_EQ(http->port, 8080);
  EXPECT_EQ(http->path, "/app/x.log?tail=1");
  const sources::LogDescriptor* moved = ById(stored, ids[3]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->server, "evil.example");
  // The URL names no port, so the default of https applies.
  EXPECT_EQ(moved->port, 443);
  EXPECT_EQ(moved->user, "amy");
  EXPECT_EQ(moved->password, "") << "a stored password followed the source to another host";
  const sources::LogDescriptor* ftp = ById(stored, ids[6]);
  ASSERT_NE(ftp, nullptr);
  // Sent in plain text once and as the placeholder in the two saves after it, the password is
  // still the first one.
  EXPECT_EQ(ftp->password, "s3cret");
  for (const auto& d : stored) {
    EXPECT_EQ(d.password.find(placeholder), std::string::npos) << d.String();
  }
}

TEST(SettingsE2E, MalformedBodiesChangeNothing) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  // One source is saved first so that a body wrongly accepted would show: the second one below has
  // an empty list and would leave no source at all.
  ASSERT_EQ(Status(browser.PostJson("/tarnwick/rest/settings",
                                    SaveBody({{{"proto", "local"}, {"path", "/keep.log"}}}))),
            200);
  // Wrong types inside a valid object, missing parts, wrong top-level values and text that is not
  // JSON. The handler answers all of them before any store work starts.
  const char* bodies[] = {
      R"({"logs":{"descriptors":[{"proto":"local","path":"/x.log","port":"80"}]},"login":{}})",
      R"({"logs":{"descriptors":[]},"login":{"username":"x","pwd":true}})",
      R"({"logs":{"descriptors":null},"login":{}})",
      "{}",
      "null",
      "[]",
      "not json",
      "",
  };
  for (const char* body : bodies) {
    auto answer = browser.PostJson("/tarnwick/rest/settings", body);
    EXPECT_EQ(Status(answer), 400) << body;
    EXPECT_EQ(answer.response.body(), "") << body;
  }
  auto settings = browser.Get("/tarnwick/rest/settings");
  ASSERT_EQ(JsonOf(settings).at("logs").at("descriptors").as_array().size(), 1u);
  EXPECT_EQ(JsonOf(settings).at("login").at("pwd"), false);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(SettingsE2E, Preferences) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  // Cuts the pref object out of the script. The marker is 7 characters long: with at = 100 and the
  // brace at 150, the cut starts at 107 and takes 44 characters, up to and including the brace.
  // The first closing brace ends it, so the object must stay flat. Without the marker the result
  // is null, which fails the comparison.
  auto pref = [&]() -> json::value {
    auto script = browser.Get("/tarnwick/js/res.js?p=dashb");
    const std::string& body = script.response.body();
    size_t at = body.find("\"pref\":");
    if (at == std::string::npos) return nullptr;
    size_t end = body.find('}', at);
    return json::parse(body.substr(at + 7, end - at - 6));
  };
  EXPECT_EQ(pref(), (json::value{{"colorLines", true}, {"viewMode", "modern"}}));
  // colorLines and viewMode are the state expected after the request, also when it is refused.
  struct Case {
    const char* body;
    int status;
    bool colorLines;
    const char* viewMode;
  };
  // The cases build on each other, so their order matters. Only the exact text "true" turns
  // colorLines on, so "TRUE" stores false. Empty or absent fields keep what the case before left,
  // while an unknown view mode such as "tiles" replaces "classic" with "modern".
  const Case cases[] = {
      {R"({"colorLines":"TRUE"})", 200, false, "modern"},
      {R"({"colorLines":"true","viewMode":"CLASSIC"})", 200, true, "classic"},
      {"{}", 200, true, "classic"},
      {R"({"colorLines":"","viewMode":""})", 200, true, "classic"},
      {R"({"colorLines":false})", 400, true, "classic"},
      {R"({"viewMode":"tiles"})", 200, true, "modern"},
      {R"({"colorLines":"no"})", 200, false, "modern"},
      {"nonsense", 400, false, "modern"},
  };
  for (const Case& c : cases) {
    auto answer = browser.PostJson("/tarnwick/rest/preferences", c.body);
    EXPECT_EQ(Status(answer), c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(JsonOf(answer), (json::value{{"ok", true}, {"msg", ""}, {"cause", ""}})) << c.body;
    } else {
      EXPECT_EQ(answer.response.body(), "") << c.body;
    }
    EXPECT_EQ(pref(), (json::value{{"colorLines", c.colorLines}, {"viewMode", c.viewMode}}))
        << c.body;
  }
  // The handler does not look at the body, so text that is not JSON is accepted here.
  auto cleared = browser.PostJson("/tarnwick/rest/clearRecentFiles", "ignored");
  EXPECT_EQ(Status(cleared), 200);
  EXPECT_EQ(JsonOf(cleared), (json::value{{"ok", true}, {"msg", ""}, {"cause", ""}}));
  EXPECT_EQ(service.Stop(), 0);
}

// The recent files as the start-up script lists them: (hash id, path) pairs.
std::vector<std::pair<std::string, std::string>> RecentFiles(TestBrowser& browser) {
  auto script = browser.Get("/tarnwick/js/res.js?p=dashb");
  const std::string& body = script.response.body();
  size_t at = body.find("\"recentFiles\":");
  if (at == std::string::npos) return {};
  size_t begin = body.find('[', at);
  // The first closing bracket is taken as the end of the list, which holds as long as no id or
  // path contains one.
  size_t end = body.find(']', begin);
  std::vector<std::pair<std::string, std::string>> out;
  json::value files = json::parse(body.substr(begin, end - begin + 1));
  for (const json::value& file : files.as_array()) {
    out.emplace_back(file.at("id").as_string(), file.at("path").as_string());
  }
  return out;
}

// Opens a file and waits until the recent files end with it: the list is
// written after the answer, on the worker pool.
bool Open(TestBrowser& browser, const std::string& id, const std::string& path) {
  auto answer =
      browser.Get("/tarnwick/rest/openLog?id=" + id + "&file=" + TestBrowser::FormEscape(path));
  if (answer.response.result_int() != 200) return false;
  // Up to 500 tries with 10 ms between them, so about five seconds plus the time of the requests.
  for (int i = 0; i < 500; ++i) {
    auto recent = RecentFiles(browser);
    // A path that already ended the list would pass at once, before the new write. The calls below
    // therefore open a file other than the last one each time.
    if (!recent.empty() && recent.back().second == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SettingsE2E, RecentFiles) {
  tarnwick::testing::TempDir logs;
  // Eight files for a list that keeps seven, so the first one opened has to drop out.
  for (int i = 0; i < 8; ++i)
    tarnwick::testing::WriteFile(logs.Join("f" + std::to_string(i) + ".log"), "line\n");
  ServiceProcess service;
  sources::LogDescriptor folder;
  folder.path = logs.Path() + "/";
  sources::LogDescriptor pattern;
  pattern.path = logs.Path() + "/*.log";
  std::vector<std::string> ids = service.AddSources({folder, pattern});
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  auto file = [&](int i) { return logs.Join("f" + std::to_string(i) + ".log"); };

  // Each call waits for its own entry before the next file is opened, which fixes the order of the
  // list: f1 to f7, with f0 pushed out.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Open(browser, ids[0], file(i))) << i;
  auto recent = RecentFiles(browser);
  ASSERT_EQ(recent.size(), 7u);
  EXPECT_EQ(recent.front().second, file(1));
  EXPECT_EQ(recent.back().second, file(7));

  // Reopened: moved to the end, not added.
  ASSERT_TRUE(Open(browser, ids[0], file(3)));
  // The order is now f1, f2, f4, f5, f6, f7, f3.
  recent = RecentFiles(browser);
  ASSERT_EQ(recent.size(), 7u);
  EXPECT_EQ(recent.front().second, file(1));

  // The same local file through another local source: still one entry (under
  // the source it was first opened through).
  ASSERT_TRUE(Open(browser, ids[1], file(1)));
  // f1 moved from the front to the end, which leaves f2 in front.
  recent = RecentFiles(browser);
  ASSERT_EQ(recent.size(), 7u);
  EXPECT_EQ(recent.front().second, file(2));
  EXPECT_EQ(std::count_if(recent.begin(), recent.end(),
                          [&](const auto& r) { return r.second == file(1); }),
            1);
  EXPECT_EQ(recent.back(), std::make_pair(ids[0], file(1)));

  // The service's own log is never listed.
  auto userLog = browser.Get("/tarnwick/rest/openLog?id=log&file=" +
                             TestBrowser::FormEscape(service.DataPath() + "/user.log"));
  EXPECT_EQ(userLog.response.result_int(), 200);
  // Gives a later write to wait for, since the list is written after the answer. The size alone
  // would not reveal the service's log, as it could have pushed out another entry; the check for
  // empty ids looks for it.
  ASSERT_TRUE(Open(browser, ids[0], file(5)));
  recent = RecentFiles(browser);
  ASSERT_EQ(recent.size(), 7u);
  for (const auto& [id, path] : recent) EXPECT_FALSE(id.empty()) << path;

  // No waiting is needed here: the handler answers only after its store job has finished.
  ASSERT_EQ(browser.PostJson("/tarnwick/rest/clearRecentFiles", "").response.result_int(), 200);
  EXPECT_TRUE(RecentFiles(browser).empty());
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tarnwick::server
