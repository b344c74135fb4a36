// The recent files and the preferences in the start-up script: the server
// in-process over a real data file, asked by a real client.
#include <gtest/gtest.h>

#include "kv/db.h"
#include "logging/manager.h"
#include "server/server.h"
#include "sources/log_id.h"
#include "testing/http_test_client.h"
#include "testing/temp_dir.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

namespace http = boost::beast::http;

// Runs a complete server on a temporary data file, with a session already open for the test
// client. Tests reach it both directly, through admin_ and users_, and over HTTP.
class RecentFilesFixture {
 public:
  RecentFilesFixture() {
    db_ = std::move(*kv::DB::Open(dir_.Join("tarnwick.dat")));
    auto log = logging::Manager::NewFile(
        dir_.Join("tarnwick.log"),
        {{"tarnwick", "Tarnwick", logging::kDebug}, {"admin", "Admin", logging::kDebug}});
    serviceLog_ = std::move(*log);
    users_ = std::move(*users::NewUserManager(*db_, serviceLog_->ForCategory("tarnwick")));
    AdminParams params;
    params.dataPath = dir_.Path();
    params.version = "2.0.66";
    params.userManager = users_.get();
    // Port 0 lets the system pick a free port; the client must therefore ask Port() once the
    // server has started.
    params.port = 0;
    params.bindAddress = "127.0.0.1";
    params.logManager = serviceLog_.get();
    admin_ = std::move(*NewServer(std::move(params)));
    EXPECT_TRUE(admin_->Start());
    std::string why;
    EXPECT_TRUE(testing::OpenSetupSession(admin_->Port(), dir_.Path(), &why)) << why;
  }
  ~RecentFilesFixture() {
    testing::ForgetSetupSession(admin_->Port());
    (void)admin_->Stop(std::chrono::seconds(5));
  }

  std::vector<users::RecentFile> Recent() {
    // Reads through the user manager, not over HTTP. A failed read and absent preferences both
    // come out as an empty list.
    auto preferences = users_->GetUserPreferences();
    return preferences && *preferences ? (*preferences)->recentFiles
                                       : std::vector<users::RecentFile>();
  }

  // Members are destroyed in reverse order: the server goes before the users and the log it holds
  // pointers to, those before the database, and the directory last.
  tarnwick::testing::TempDir dir_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<logging::Manager> serviceLog_;
  std::unique_ptr<users::UserManager> users_;
  std::unique_ptr<Server> admin_;
};

TEST(RecentFilesTest, OpenedFilesAreListedNewestLast) {
  RecentFilesFixture server;
  sources::LogDescriptor folder;
  folder.id = 1;
  folder.path = "/var/log/";
  sources::LogDescriptor pattern;
  pattern.id = 2;
  pattern.path = "/var/log/*.log";
  // Eight files go into a list that keeps seven, so f0 drops out and f1 becomes the oldest.
  for (int i = 0; i < 8; ++i)
    server.admin_->Logs().AddToRecentFiles(folder, "/var/log/f" + std::to_string(i) + ".log");
  std::vector<users::RecentFile> recent = server.Recent();
  ASSERT_EQ(recent.size(), 7u);
  EXPECT_EQ(recent.front().path, "/var/log/f1.log");
  EXPECT_EQ(recent.back().path, "/var/log/f7.log");

  // f2 is already listed, so opening it again, this time through the pattern, moves it to the end
  // instead of adding an eighth entry.
  server.admin_->Logs().AddToRecentFiles(pattern, "/var/log/f2.log");
  recent = server.Recent();
  ASSERT_EQ(recent.size(), 7u);
  EXPECT_EQ(recent.back().path, "/var/log/f2.log");

  // The service's own user log is never listed.
  server.admin_->Logs().AddToRecentFiles(server.admin_->Context().userLog,
                                         server.admin_->Context().userLog.path);
  // Comparing the whole list shows that nothing was added, dropped or reordered.
  EXPECT_EQ(server.Recent(), recent);

  // The start-up script shows them, with the preferences.
  auto script =
      testing::Fetch(server.admin_->Port(), http::verb::get, "/tarnwick/js/res.js?p=dashb");
  ASSERT_EQ(script.response.result_int(), 200);
  const std::string& body = script.response.body();
  // No preference was set in this test, so these are the default values.
  EXPECT_NE(body.find(R"("pref":{"colorLines":true,"viewMode":"modern"})"), std::string::npos)
      << body;
  // The entry is expected under id 1, the folder's, although the pattern with id 2 opened it last.
  EXPECT_NE(body.find(R"({"id":")" + sources::HashId(1) + R"(","path":"/var/log/f2.log","time":)"),
            std::string::npos)
      << body;

  // Cleared over HTTP and then checked through the user manager, so the request must have changed
  // the stored list.
  auto cleared =
      testing::Fetch(server.admin_->Port(), http::verb::post, "/tarnwick/rest/clearRecentFiles");
  EXPECT_EQ(cleared.response.result_int(), 200);
  EXPECT_TRUE(server.Recent().empty());
}

}  // namespace
}  // namespace tarnwick::server
