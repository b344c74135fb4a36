// The folder picker's endpoint end to end: the real service, real HTTP.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <filesystem>

#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"

namespace tarnwick::server {
namespace {

using testing::JsonOf;
using testing::ServiceProcess;
using testing::TestBrowser;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string Quoted(const std::string& text) { return json::serialize(json::value(text)); }

TEST(FilesE2E, ListsFoldersAndAnswersFailuresInTheBody) {
  tarnwick::testing::TempDir tree;
  fs::create_directory(tree.Join("logs"));
  tarnwick::testing::WriteFile(tree.Join("b.log"), "x\n");
  tarnwick::testing::WriteFile(tree.Join("A.log"), "x\n");
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());

  auto listed = browser.PostJson("/tarnwick/rest/files", "{\"path\":" + Quoted(tree.Path()) + "}");
  ASSERT_EQ(listed.response.result_int(), 200);
  EXPECT_EQ(listed.response[boost::beast::http::field::content_type],
            "application/json; charset=UTF-8");
  EXPECT_EQ(
      listed.response.body(),
      "{\"ok\":true,\"path\":" + Quoted(tree.Path()) +
          ",\"pathSep\":\"/\",\"files\":["
          "{\"name\":\"logs\",\"dir\":true,\"sl\":false,\"hidden\":false,\"files\":null},"
          "{\"name\":\"A.log\",\"dir\":false,\"sl\":false,\"hidden\":false,\"files\":null},"
          "{\"name\":\"b.log\",\"dir\":false,\"sl\":false,\"hidden\":false,\"files\":null}]}");

  // A folder that cannot be listed: "ok" false in a 200 answer, and a
  // warning in the service log.
  const std::string missing = tree.Join("missing");
  auto failed =
      browser.PostJson("/tarnwick/rest/files", "{\"path\":" + Quoted(missing) + ",\"find\":null}");
  ASSERT_EQ(failed.response.result_int(), 200);
  EXPECT_EQ(failed.response.body(),
            "{\"ok\":false,\"path\":" + Quoted(missing) + ",\"pathSep\":\"/\",\"files\":[]}");

  // An empty request opens the default folder, expanded.
  auto opened = browser.PostJson("/tarnwick/rest/files", "{}");
  ASSERT_EQ(opened.response.result_int(), 200);
  json::value answer = JsonOf(opened);
  std::error_code ec;
  const std::string folder =
      fs::is_directory("/var/log", ec) ? std::string("/var/log") : service.Folder();
  ASSERT_TRUE(answer.is_object()) << opened.response.body();
  EXPECT_EQ(answer.at("ok"), json::value(true));
  EXPECT_EQ(answer.at("pathSelected"), json::value(folder));
  EXPECT_EQ(answer.at("files").as_array().size(), 1u);
  EXPECT_EQ(answer.at("files").at(0).at("name"), json::value("/"));

  // Bodies that are not an object of texts.
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"[]", {}, 400},
      {"not json", {}, 400},
      {"{\"path\":1}", {}, 400},
      {"{\"path\":\"/\"}", {{"Content-Type", "text/plain"}}, 415},
  };
  for (const Case& c : cases) {
    auto refused = browser.PostJson("/tarnwick/rest/files", c.body, c.headers);
    EXPECT_EQ(refused.response.result_int(), c.status) << c.body;
    EXPECT_EQ(refused.response.body(), "") << c.body;
  }

  EXPECT_EQ(service.Stop(), 0);
  std::string log = service.ServiceLog();
  EXPECT_NE(log.find("] Could not list files for " + missing + " : open " + missing +
                     ": No such file or directory"),
            std::string::npos)
      << log;
}

// A path the folder picker cannot list reaches the service log inside its
// error text too: its control characters are escaped there, so a line feed
// in it cannot forge a line of its own.
TEST(FilesE2E, AnErrorTextStaysOneLineInTheServiceLog) {
  tarnwick::testing::TempDir tree;
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  const std::string forged = "INFO  2027-01-04 00:00:00.000000 [Admin   ] forged";
  const std::string path = tree.Join("missing\n" + forged + "\r\x1b[2K\t");
  auto failed = browser.PostJson("/tarnwick/rest/files", "{\"path\":" + Quoted(path) + "}");
  ASSERT_EQ(failed.response.result_int(), 200);
  EXPECT_EQ(JsonOf(failed).at("ok"), json::value(false));
  EXPECT_EQ(service.Stop(), 0);
  const std::string log = service.ServiceLog();
  int mentions = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.find("forged") == std::string::npos) continue;
    ++mentions;
    EXPECT_NE(line.find("] Could not list files for " + tree.Join("missing\\n")), std::string::npos)
        << line;
    // The path as the request named it, and again in the error text.
    EXPECT_NE(line.find(": open " + tree.Join("missing\\n" + forged + "\\r\\x1b[2K\\t") +
                        ": No such file"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  EXPECT_EQ(mentions, 1) << log;
}

}  // namespace
}  // namespace tarnwick::server
