// The real executable: `tarnwick config` beside a running service, and
// `tarnwick run` in a folder without a web folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/http_test_client.h"
#include "testing/service_process.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::RunToEnd;
using testing::Subprocess;
using testing::TempDir;
namespace http = boost::beast::http;

const std::string kExe = TARNWICK_EXECUTABLE;

// A data folder as `tarnwick run` in dir makes it, with its port set
// through the command under test.
int PrepareDataFolder(const TempDir& dir) {
  std::filesystem::create_directory(dir.Join("data"));
  chmod(dir.Join("data").c_str(), 0700);
  int port = server::testing::FreePort();
  auto set = RunToEnd(
      {kExe, "config", "--data", dir.Join("data"), "set", "admin.port", std::to_string(port)});
  EXPECT_EQ(set.status, 0) << set.err;
  return port;
}

// Through the real command line: get and set, a refused value, the usage
// text; and while a service holds the data file (it does for as long as it
// runs) config refuses and changes nothing, then works again once the
// service has stopped.
TEST(ConfigCommandE2E, ThroughTheExecutableAndBesideARunningService) {
  TempDir dir;
  const std::string data = dir.Join("data");
  int port = PrepareDataFolder(dir);
  auto get = RunToEnd({kExe, "CONFIG", "--data", data, "get", "admin.port"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, std::to_string(port) + "\n");

  auto refused = RunToEnd({kExe, "config", "--data", data, "set", "page.size", "10001"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.substr(20),
            "page.size must be a whole number from 1 to 10000, not 10001\n");

  auto usage = RunToEnd({kExe, "config"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(
      usage.err.rfind(
          "No config command specified\n\nUsage: " + kExe + " config [--data DIR] get KEY\n", 0),
      0u)
      << usage.err;

  Subprocess run({kExe, "run"}, dir.Path());
  ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
  for (std::vector<std::string> words :
       {std::vector<std::string>{"get", "admin.port"}, {"set", "admin.port", "8080"}}) {
    std::vector<std::string> args{kExe, "config", "--data", data};
    args.insert(args.end(), words.begin(), words.end());
    auto outcome = RunToEnd(args);
    EXPECT_EQ(outcome.status, 1) << words[0];
    EXPECT_EQ(outcome.err.substr(20),
              "The data file " + data +
                  "/tarnwick.dat is in use by a running Tarnwick: stop it first "
                  "(tarnwick stop, or Ctrl+C for tarnwick run)\n");
  }
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(), 0);
  get = RunToEnd({kExe, "config", "--data", data, "get", "admin.port"});
  EXPECT_EQ(get.out, std::to_string(port) + "\n");
}

// Someone who may not look into the data folder (the service's is root's,
// mode 0700) learns so, rather than reading the defaults as the values.
TEST(ConfigCommandE2E, UnreadableDataFolderIsAnError) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  PrepareDataFolder(dir);
  auto get = RunToEnd({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       kExe, "config", "--data", dir.Join("data"), "get", "admin.port"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err.substr(20), "Could not open the data file " + dir.Join("data") +
                                    "/tarnwick.dat: Permission denied\n");
}

// The service runs under an account of its own that owns its data folder:
// a data file root's config command makes there is that account's, so
// that the service can still write it.
TEST(ConfigCommandE2E, ADataFileMadeByRootBelongsToTheFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kService = 61234;
  TempDir dir;
  const std::string data = dir.Join("data");
  std::filesystem::create_directory(data);
  chmod(data.c_str(), 0700);
  ASSERT_EQ(chown(data.c_str(), kService, kService), 0);
  auto set = RunToEnd({kExe, "config", "--data", data, "set", "page.size", "50"});
  ASSERT_EQ(set.status, 0) << set.err;
  struct stat info {};
  ASSERT_EQ(stat((data + "/tarnwick.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kService);
  EXPECT_EQ(info.st_gid, kService);
}

// Developer mode serves pages from the web folder beside the data folder
// when there is one, and from the bundle in the executable otherwise; the
// service log says which.
TEST(DeveloperModeE2E, ServesPagesWithOrWithoutAWebFolder) {
  struct Case {
    bool webFolder;
    std::string logLine;
  } cases[] = {
      {false,
       "No web folder at %s: pages and static files from the bundle built into the executable"},
      {true, "Pages and static files from the web folder %s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webFolder ? "web folder" : "bundle");
    TempDir dir;
    int port = PrepareDataFolder(dir);
    if (c.webFolder)
      std::filesystem::create_directory_symlink(server::testing::SourceWebFolder(),
                                                dir.Join("web"));
    Subprocess run({kExe, "run"}, dir.Path());
    ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
    ASSERT_TRUE(server::testing::OpenSetupSession(port, dir.Join("data")));

    struct Page {
      std::string target;
      std::string contentType;
      std::string contains;
    } pages[] = {
        {"/tarnwick/login", "text/html", "<form method=\"post\""},
        {"/tarnwick", "text/html", "id=\"logView\""},
        {"/tarnwick/css/tarnwick.css", "text/css", "{"},
        {"/tarnwick/js/tarnwick.js", "javascript", "use strict"},
        {"/tarnwick/js/res.js", "javascript", "Tarnwick.Curr = "},
    };
    for (const auto& page : pages) {
      auto got = server::testing::Fetch(port, http::verb::get, page.target);
      ASSERT_TRUE(got.ok) << page.target << ": " << got.error;
      EXPECT_EQ(got.response.result_int(), 200) << page.target;
      EXPECT_NE(std::string(got.response[http::field::content_type]).find(page.contentType),
                std::string::npos)
          << page.target << ": " << got.response[http::field::content_type];
      EXPECT_NE(got.response.body().find(page.contains), std::string::npos) << page.target;
    }
    server::testing::ForgetSetupSession(port);
    run.Signal(SIGINT);
    ASSERT_EQ(run.Wait(), 0);

    std::string webPath = dir.Join("web");
    std::string line = c.logLine;
    line.replace(line.find("%s"), 2, webPath);
    EXPECT_NE(ReadFile(dir.Join("data/tarnwick.log")).find("] " + line + "\n"), std::string::npos)
        << line;
  }
}

}  // namespace
}  // namespace tarnwick
