// The SFTP fetcher and lister against a real sshd on 127.0.0.1
// (testing/ssh_server.h): a download with its progress, "~/" paths,
// failures in both logs, and listings of patterns and folders.
#include "remote/sftp_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "remote/download.h"
#include "testing/remote_cache_test_util.h"
#include "testing/ssh_server.h"

namespace tarnwick::remote {
namespace {

namespace fs = std::filesystem;
using sources::LogDescriptor;
using sources::LogProtocol;

class SftpFetcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testing::TestSshServer::Start(&skip_); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_;
    sftp::SshOptions options;
    options.knownHostsFile = fixture_.Scratch("known_hosts");
    options.systemKnownHostsFile = "";
    pool_ = std::make_unique<sftp::SftpConnPool>(fixture_.Cache().logger(), options);
    fixture_.Cache().Register(LogProtocol::kSsh, NewSftpFetcher(fixture_.Cache(), *pool_),
                              NewSftpLister(fixture_.Cache(), *pool_));
  }

  // The cache's tasks use the pool: they end before it goes.
  void TearDown() override {
    fixture_.Cache().Stop();
    pool_.reset();
  }

  // An SSH source on the test server. Without a password argument it gets the server's own, so a
  // test passes one only to make the login fail. Needs a running server, which SetUp has made sure
  // of.
  LogDescriptor Source(sources::LogId id, std::string path, std::string password = "") const {
    LogDescriptor descriptor;
    descriptor.id = id;
    descriptor.protocol = LogProtocol::kSsh;
    descriptor.path = std::move(path);
    descriptor.server = "127.0.0.1";
    descriptor.port = server_->Port();
    descriptor.user = server_->User();
    descriptor.password = password.empty() ? server_->Password() : password;
    return descriptor;
  }

  static inline std::unique_ptr<testing::TestSshServer> server_;
  static inline std::string skip_;
  CacheFixture fixture_;
  std::unique_ptr<sftp::SftpConnPool> pool_;
};

TEST_F(SftpFetcherTest, DownloadsTheWholeFile) {
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i)
    text += "line " + std::to_string(i) + " of the exported log\n";
  text.resize(1000000);
  const std::string path = server_->WriteFile("export.log", text);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"absolute path", path},
      {"home relative path", server_->HomeRelativeFolder() + "/export.log"},
  };
  sources::LogId id = 10;
  for (const Case& c : cases) {
    const LogDescriptor source = Source(++id, c.path);
    File done = fixture_.FetchUntilDone(source, c.path);
    ASSERT_FALSE(done.failed) << c.name << ": " << (done.error ? done.error->Message() : "");
    EXPECT_EQ(done.totalSize, 1000000) << c.name;
    EXPECT_EQ(done.currentSize, 1000000) << c.name;
    EXPECT_EQ(testing::ReadFile(done.localPath), text) << c.name;
  }
  EXPECT_NE(fixture_.ServiceLog().find("Downloading: ssh:127.0.0.1" + path), std::string::npos)
      << fixture_.ServiceLog();
}

TEST_F(SftpFetcherTest, FailuresReachBothLogsWithoutThePassword) {
  server_->WriteFile("denied.log", "x\n");
  struct Case {
    const char* name;
    LogDescriptor source;
    std::string inError;
  } cases[] = {
      {"wrong password", Source(30, server_->Folder() + "/denied.log", "wrong-pass-1"),
       "ssh login to 127.0.0.1:"},
      {"missing file", Source(31, server_->Folder() + "/absent.log"), "no such file"},
  };
  for (const Case& c : cases) {
    File done = fixture_.FetchUntilDone(c.source, c.source.path);
    ASSERT_TRUE(done.failed) << c.name;
    ASSERT_TRUE(done.error) << c.name;
    EXPECT_NE(done.error->Message().find(c.inError), std::string::npos)
        << c.name << ": " << done.error->Message();
    EXPECT_EQ(done.currentSize, 0) << c.name;
    EXPECT_NE(fixture_.UserLog().find("Log file '" + c.source.ShortString() +
                                      "' could not be downloaded: " + done.error->Message()),
              std::string::npos)
        << c.name << ": " << fixture_.UserLog();
  }
  EXPECT_NE(fixture_.ServiceLog().find("Download error: "), std::string::npos);
  EXPECT_EQ(fixture_.ServiceLog().find("wrong-pass-1"), std::string::npos);
  EXPECT_EQ(fixture_.UserLog().find("wrong-pass-1"), std::string::npos);
}

TEST_F(SftpFetcherTest, ListingsKeepRegularFilesAndLinksByName) {
  const std::string dir = server_->Folder() + "/listed";
  fs::create_directories(dir + "/folder.log");
  server_->WriteFile("listed/a.log", "a\n");
  server_->WriteFile("listed/b.log", "b\n");
  server_->WriteFile("listed/notes.txt", "n\n");
  fs::create_symlink(dir + "/a.log", dir + "/link.log");
  fs::create_symlink(dir + "/gone.log", dir + "/dangling.log");
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {dir + "/*.log",
       {"a.log", "b.log", "link.log"}},             // the folder and the dangling link left out
      {dir + "/", {"a.log", "b.log", "link.log"}},  // a folder: its log files, as a local one
      {dir + "/*", {"a.log", "b.log", "link.log", "notes.txt"}},
      {dir + "/*.none", {}},
      {server_->HomeRelativeFolder() + "/listed/*.txt", {"notes.txt"}},
  };
  sources::LogId id = 100;
  for (const Case& c : cases) {
    Files::Listing listing = fixture_.ListUntilDone(Source(++id, c.path));
    EXPECT_FALSE(listing.error) << c.path << ": "
                                << (listing.error ? listing.error->Message() : "");
    std::vector<std::string> names = listing.files;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.path;
  }
  EXPECT_NE(fixture_.ServiceLog().find("SFTP directory listing completed. 3 files found."),
            std::string::npos);

  LogDescriptor denied = Source(200, dir + "/*.log", "wrong-pass-2");
  Files::Listing failed = fixture_.ListUntilDone(denied);
  ASSERT_TRUE(failed.error);
  EXPECT_NE(fixture_.UserLog().find("Error listing files for '" + denied.ShortString() +
                                    "': " + failed.error->Message()),
            std::string::npos)
      << fixture_.UserLog();
  EXPECT_NE(fixture_.ServiceLog().find("Directory listing error: "), std::string::npos);
  EXPECT_EQ(fixture_.ServiceLog().find("wrong-pass-2"), std::string::npos);
}

// A folder with more entries than a listing may hold fails as a whole,
// and the user log says why.
TEST_F(SftpFetcherTest, AListingPastItsBoundFailsAndTellsTheUser) {
  const std::string dir = server_->Folder() + "/crowded";
  fs::create_directories(dir);
  for (int64_t i = 0; i < kMaxListingEntries; ++i) {
    std::ofstream(dir + "/f" + std::to_string(i) + ".log");
  }
  LogDescriptor crowded = Source(300, dir + "/*.log");
  Files::Listing listing = fixture_.ListUntilDone(crowded);
  ASSERT_TRUE(listing.error);
  EXPECT_EQ(listing.error->Message(), "The listing has more than 10000 entries");
  EXPECT_TRUE(listing.files.empty());
  EXPECT_NE(fixture_.UserLog().find("Error listing files for '" + crowded.ShortString() +
                                    "': The listing has more than 10000 entries"),
            std::string::npos)
      << fixture_.UserLog();
}

}  // namespace
}  // namespace tarnwick::remote
