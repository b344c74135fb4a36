// Remote sources against hostile and small peers, end to end: the real
// service, real FTP and HTTP servers written for these tests on 127.0.0.1
// (or on an address of a network namespace the test makes), a file system
// of the test's own for the disk floor.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "remote/disk_guard.h"
#include "testing/http_test_client.h"
#include "testing/peer_servers.h"
#include "testing/service_process.h"
#include "testing/small_file_system.h"
#include "testing/temp_dir.h"
#include "testing/ws_test_client.h"

namespace tarnwick::server {
namespace {

using testing::Fetch;
using testing::Query;
using testing::ServiceProcess;
using testing::WsClient;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;

// Anything these tests wait for happens within this long.
constexpr auto kDeadline = std::chrono::seconds(30);

sources::LogDescriptor Source(sources::LogProtocol protocol, std::string server, int port,
                              std::string path) {
  sources::LogDescriptor descriptor;
  descriptor.protocol = protocol;
  descriptor.server = std::move(server);
  descriptor.port = port;
  descriptor.path = std::move(path);
  descriptor.user = "reader";
  descriptor.password = "pw";
  return descriptor;
}

sources::LogDescriptor HttpSource(std::string server, int port, std::string path,
                                  std::string scheme = "http") {
  sources::LogDescriptor descriptor =
      Source(sources::LogProtocol::kHttp, std::move(server), port, std::move(path));
  descriptor.user.clear();
  descriptor.password.clear();
  descriptor.scheme = std::move(scheme);
  return descriptor;
}

json::object Rest(int port, http::verb method, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& params) {
  auto answer = Fetch(port, method, path + Query(params));
  EXPECT_EQ(answer.response.result_int(), 200) << path;
  if (answer.response.result_int() != 200) return {};
  return json::parse(answer.response.body()).as_object();
}

json::object Open(int port, const std::string& id, const std::string& file, bool refresh = false) {
  std::vector<std::pair<std::string, std::string>> params{
      {"id", id}, {"file", file}, {"skipRecentList", "true"}};
  if (refresh) params.emplace_back("refresh", "true");
  return Rest(port, http::verb::get, "/tarnwick/rest/openLog", params);
}

// The last status message of a download, once its socket closed.
json::object LastStatus(int port, const std::string& id, const std::string& file) {
  WsClient client(port, "/tarnwick/rest/fetchStatus" + Query({{"id", id}, {"file", file}}));
  EXPECT_TRUE(client.Open()) << client.RefusalStatus();
  json::object last;
  while (auto text = client.ReadText(kDeadline)) last = json::parse(*text).as_object();
  EXPECT_TRUE(client.Closed());
  return last;
}

// listFiles until the listing is no longer running.
json::object ListUntilReady(int port, const std::string& id) {
  json::object listed =
      Rest(port, http::verb::post, "/tarnwick/rest/listFiles", {{"id", id}, {"refresh", "true"}});
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (listed["ready"] != true && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(50));  // the polling period, as the dashboard polls
    listed = Rest(port, http::verb::post, "/tarnwick/rest/listFiles", {{"id", id}});
  }
  return listed;
}

// The regular files below folder.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) found.push_back(it->path().string());
  }
  return found;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An FTP server whose folder listing never ends: the listing fails with
// its bound, the user log (which the dashboard shows) says so, and the
// server sees the service hang up.
TEST(RemoteSourcesE2E, AnEndlessFtpListingFailsAndTheUserLogSaysWhy) {
  tarnwick::testing::HostileFtpServer ftp;
  ServiceProcess service;
  std::vector<std::string> ids =
      service.AddSources({Source(sources::LogProtocol::kFtp, "127.0.0.1", ftp.Port(), "/logs/")});
  ASSERT_TRUE(service.Start()) << service.Failure();
  json::object listed = ListUntilReady(service.Port(), ids[0]);
  EXPECT_EQ(listed["ok"], false) << json::serialize(listed);
  EXPECT_EQ(listed["reason"], "The listing is longer than 16777216 bytes");
  EXPECT_TRUE(listed["files"].is_null() || listed["files"].as_array().empty());
  EXPECT_TRUE(ftp.WaitForOutput("data connection closed"));
  EXPECT_NE(service.UserLog().find("Error listing files for 'ftp:127.0.0.1/logs/': The listing is "
                                   "longer than 16777216 bytes"),
            std::string::npos)
      << service.UserLog();
}

// An https source on a port of its own is fetched over TLS: from a server
// that speaks plain HTTP on that port the download fails, where the same
// address written with http:// is fetched.
TEST(RemoteSourcesE2E, AnHttpsSourceOnItsOwnPortIsFetchedOverTls) {
  tarnwick::testing::TempDir root;
  tarnwick::testing::WriteFile(root.Join("a.log"), "over http\n");
  tarnwick::testing::HttpServer web(root.Path());
  ServiceProcess service;
  std::vector<std::string> ids = service.AddSources({
      HttpSource("127.0.0.1", web.Port(), "/files/a.log", "https"),
      HttpSource("127.0.0.1", web.Port(), "/files/a.log", "http"),
  });
  ASSERT_TRUE(service.Start()) << service.Failure();

  json::object settings = Rest(service.Port(), http::verb::get, "/tarnwick/rest/settings", {});
  json::array sources = settings["logs"].as_object()["descriptors"].as_array();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].as_object()["scheme"], "https");
  EXPECT_EQ(sources[1].as_object()["scheme"], "http");

  const std::string port = std::to_string(web.Port());
  EXPECT_EQ(Open(service.Port(), ids[0], "/files/a.log")["ok"], true);
  json::object overTls = LastStatus(service.Port(), ids[0], "/files/a.log");
  EXPECT_EQ(overTls["ok"], false) << json::serialize(overTls);
  EXPECT_NE(service.UserLog().find("Log file 'https://127.0.0.1:" + port +
                                   "/files/a.log' could not be downloaded: "),
            std::string::npos)
      << service.UserLog();

  EXPECT_EQ(Open(service.Port(), ids[1], "/files/a.log")["ok"], true);
  json::object plain = LastStatus(service.Port(), ids[1], "/files/a.log");
  EXPECT_EQ(plain["ready"], true) << json::serialize(plain);
}

// The cache folder on a file system of 1 GiB and 8 MiB: a download of
// 16 MiB stops at the floor with the reason in the user log and leaves no
// copy; opening it again shows the failure without downloading again,
// until the user asks afresh.
TEST(RemoteSourcesE2E, ADownloadStopsAtTheDiskFloorAndItsFailureIsKept) {
  constexpr int64_t kSlack = int64_t{8} << 20;
  tarnwick::testing::TempDir root;
  tarnwick::testing::WriteFile(root.Join("big.log"), std::string(kSlack * 2, 'b'));
  tarnwick::testing::HttpServer web(root.Path());
  ServiceProcess service;
  const std::string cache = service.DataPath() + "/remote";
  fs::create_directories(cache);
  tarnwick::testing::SmallFileSystem disk(cache, remote::FreeSpaceFloor(0) + kSlack);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  std::vector<std::string> ids =
      service.AddSources({HttpSource("127.0.0.1", web.Port(), "/files/big.log")});
  ASSERT_TRUE(service.Start()) << service.Failure();

  const std::string error =
      "Not enough free disk space: a download may not leave less than 1024 MiB free";
  EXPECT_EQ(Open(service.Port(), ids[0], "/files/big.log")["ok"], true);
  json::object last = LastStatus(service.Port(), ids[0], "/files/big.log");
  EXPECT_EQ(last["ok"], false) << json::serialize(last);
  EXPECT_TRUE(FilesBelow(cache).empty());
  EXPECT_NE(service.UserLog().find("could not be downloaded: " + error), std::string::npos)
      << service.UserLog();

  json::object again = Open(service.Port(), ids[0], "/files/big.log");
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["ready"], false);
  EXPECT_EQ(again["reason"], error.c_str());
  EXPECT_EQ(Count(service.ServiceLog(), "Downloading: "), 1u) << "opening again downloads nothing";

  json::object refreshed = Open(service.Port(), ids[0], "/files/big.log", /*refresh=*/true);
  EXPECT_EQ(refreshed["ok"], true);
  EXPECT_EQ(LastStatus(service.Port(), ids[0], "/files/big.log")["ok"], false);
  EXPECT_EQ(Count(service.ServiceLog(), "Downloading: "), 2u);
  EXPECT_TRUE(FilesBelow(cache).empty());

  // The tab's Retry (fetch again) asks afresh too.
  json::object retried = Rest(service.Port(), http::verb::post, "/tarnwick/rest/refetchLog",
                              {{"id", ids[0]}, {"file", "/files/big.log"}});
  EXPECT_EQ(retried["ok"], true) << json::serialize(retried);
  EXPECT_EQ(LastStatus(service.Port(), ids[0], "/files/big.log")["ok"], false);
  EXPECT_EQ(Count(service.ServiceLog(), "Downloading: "), 3u);
  EXPECT_TRUE(FilesBelow(cache).empty());
  EXPECT_EQ(service.Stop(), 0);
}

// In a network namespace of the test's own, a server on an address that is
// not local redirects the service to loopback: refused, while a redirect to
// its own address is followed.
TEST(RemoteSourcesInNamespace, RedirectsToLocalAddressesAreRefused) {
  const char* address = std::getenv("TARNWICK_NETNS_ADDRESS");
  if (address == nullptr)
    GTEST_SKIP() << "runs in a network namespace of its own (in_network_namespace.sh, as root)";
  tarnwick::testing::TempDir root;
  tarnwick::testing::WriteFile(root.Join("a.log"), "redirected\n");
  tarnwick::testing::HttpServer web(root.Path(), "0.0.0.0");
  const std::string port = std::to_string(web.Port());
  const std::string own = std::string("http://") + address + ":" + port + "/files/a.log";
  const std::string local = "http://127.0.0.1:" + port + "/files/a.log";
  ServiceProcess service;
  std::vector<std::string> ids;
  const std::string sourcePaths[] = {"/redirect?to=" + local, "/redirect?to=" + own,
                                     "/redirect?to=http://localhost:" + port + "/files/a.log"};
  for (const std::string& path : sourcePaths) {
    ids.push_back(service.AddSources({HttpSource(address, web.Port(), path)})[0]);
  }
  ASSERT_TRUE(service.Start()) << service.Failure();

  const std::string paths[] = {"/redirect?to=" + local, "/redirect?to=" + own,
                               "/redirect?to=http://localhost:" + port + "/files/a.log"};
  struct Case {
    int source;
    bool ready;
    std::string refused;  // the address the user log names as refused
  } cases[] = {
      {0, false, local}, {1, true, ""}, {2, false, "http://localhost:" + port + "/files/a.log"}};
  for (const Case& c : cases) {
    const std::string& id = ids[static_cast<size_t>(c.source)];
    const std::string& path = paths[c.source];
    EXPECT_EQ(Open(service.Port(), id, path)["ok"], true) << c.source;
    json::object last = LastStatus(service.Port(), id, path);
    EXPECT_EQ(last["ready"], c.ready) << c.source << ": " << json::serialize(last);
    if (!c.refused.empty()) {
      EXPECT_NE(service.UserLog().find(
                    "could not be downloaded: Redirect to a local address refused: " + c.refused),
                std::string::npos)
          << service.UserLog();
    }
  }
}

}  // namespace
}  // namespace tarnwick::server
