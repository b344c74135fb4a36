// Writes that fail for real: the service's data folder on a small tmpfs of
// the test's own, filled to the last page. Every refused write answers as
// a failure with its reason and leaves the stored state as it was; once
// there is room again the same write succeeds. Mounting needs root: the
// tests skip elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logging/manager.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

using testing::JsonOf;
using testing::ServiceProcess;
using testing::Status;
using testing::TestBrowser;
namespace fs = std::filesystem;
namespace json = boost::json;

// Room for the data files and the logs of a short run, and small enough
// to fill at once.
constexpr const char* kTmpfsOptions = "size=8m,mode=0700";
// Long enough that the records below span many pages: rewriting them needs
// pages the data file does not have free, so the file must grow.
constexpr size_t kLongPath = 3000;
constexpr int kBigSources = 40;

std::string LongPath(int n) {
  return "/var/log/" + std::string(kLongPath, 'a' + n % 26) + std::to_string(n) + ".log";
}

// The data folder of a service moved onto a tmpfs mounted over it, and a
// filler file that takes what is left.
class FullDataDisk : public ::testing::Test {
 protected:
  // The sources stored before the start.
  virtual int storedSources() const { return kBigSources; }
  virtual std::string sourcePath(int n) const { return LongPath(n); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    service_.AddUser("admin", "secret");
    sources::LogDescriptors big;
    for (int i = 0; i < storedSources(); ++i) big.push_back(testing::LocalSource(sourcePath(i)));
    ids_ = service_.AddSources(big);
    // Seven recent files with long paths: the preferences record spans
    // pages that a change must write anew.
    service_.Prepare([](kv::DB& db) {
      auto users = users::NewUserManager(db, nullptr);
      ASSERT_TRUE(users);
      std::vector<users::RecentFile> recent;
      for (int i = 0; i < 7; ++i)
        recent.push_back({LongPath(i), static_cast<sources::LogId>(i + 1),
                          sources::LogProtocol::kLocal, encoding::Time::Now()});
      ASSERT_TRUE((*users)->SetRecentFiles(recent));
    });
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(service_.DataPath())) {
      files[entry.path().filename()] = tarnwick::testing::ReadFile(entry.path());
    }
    if (mount("tmpfs", service_.DataPath().c_str(), "tmpfs", 0, kTmpfsOptions) != 0) {
      GTEST_SKIP() << "no tmpfs: " << strerror(errno);
    }
    mounted_ = true;
    for (const auto& [name, contents] : files)
      tarnwick::testing::WriteFile(service_.DataPath() + "/" + name, contents);
  }
  void TearDown() override {
    service_.Stop();
    if (mounted_) umount2(service_.DataPath().c_str(), MNT_DETACH);
  }

  // Takes every free page of the tmpfs.
  void fill() {
    int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'x');
    for (size_t size = chunk.size(); size >= 512; size /= 2) {
      while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    close(fd);
  }
  void makeRoom() { fs::remove(filler()); }
  std::string filler() const { return service_.DataPath() + "/filler"; }

  void startAndLogIn() {
    ASSERT_TRUE(service_.Start()) << service_.Failure();
    browser_ = std::make_unique<TestBrowser>(service_.Port());
    auto login = browser_->Login("admin", "secret");
    ASSERT_EQ(Status(login), 302);
    ASSERT_FALSE(browser_->sid.empty());
  }

  // A settings save of the stored sources (plus extra) and a login change,
  // with the current password an account change asks for.
  testing::Exchange save(const json::array& extra, const std::string& user,
                         const std::string& pwd) {
    json::value stored = JsonOf(browser_->Get("/tarnwick/rest/settings"));
    json::array descriptors = stored.at("logs").at("descriptors").as_array();
    for (const json::value& d : extra) descriptors.push_back(d);
    json::object body{
        {"logs", json::object{{"descriptors", descriptors}}},
        {"login", json::object{{"username", user}, {"pwd", pwd}, {"currentPwd", "secret"}}}};
    return browser_->PostJson("/tarnwick/rest/settings", json::serialize(body));
  }

  ServiceProcess service_;
  std::vector<std::string> ids_;
  std::unique_ptr<TestBrowser> browser_;
  bool mounted_ = false;
};

TEST_F(FullDataDisk, ASettingsSaveThatCannotBeStoredChangesNothing) {
  startAndLogIn();
  fill();
  const json::array added = {json::object{{"proto", "local"}, {"path", "/var/log/new.log"}}};
  struct Case {
    const char* name;
    json::array extra;
    const char* user;
    const char* pwd;
  } cases[] = {
      {"a new source", added, "admin", ""},
      {"a new source and a new account", added, "root", "other"},
      {"the account alone", {}, "root", "other"},
  };
  for (const Case& c : cases) {
    auto refused = save(c.extra, c.user, c.pwd);
    ASSERT_EQ(Status(refused), 200) << c.name;
    json::value answer = JsonOf(refused);
    EXPECT_EQ(answer.at("ok"), false) << c.name << ": " << refused.response.body();
    EXPECT_EQ(answer.at("reason"), "sourcesNotStored") << c.name;
    EXPECT_TRUE(answer.at("msg").as_string().starts_with("Could not store the log sources: "))
        << c.name;
    json::value now = JsonOf(browser_->Get("/tarnwick/rest/settings"));
    EXPECT_EQ(now.at("logs").at("descriptors").as_array().size(), static_cast<size_t>(kBigSources))
        << c.name;
    EXPECT_EQ(now.at("login").at("username"), "admin") << c.name;
  }
  // The old password still logs in; the refused one does not.
  TestBrowser other(service_.Port());
  EXPECT_EQ(Status(other.Login("root", "other")), 200);
  EXPECT_EQ(Status(other.Login("admin", "secret")), 302);

  makeRoom();
  auto saved = save(added, "admin", "");
  EXPECT_EQ(JsonOf(saved).at("ok"), true) << saved.response.body();
  EXPECT_EQ(JsonOf(saved).at("logs").at("descriptors").as_array().size(),
            static_cast<size_t>(kBigSources + 1));
}

// One short source: storing the sources again fits the pages the data file
// has free, but an account whose name spans pages does not. The sources
// stored for the save are put back.
class FullDataDiskFewSources : public FullDataDisk {
 protected:
  int storedSources() const override { return 1; }
  std::string sourcePath(int n) const override {
    return "/var/log/short" + std::to_string(n) + ".log";
  }
};

TEST_F(FullDataDiskFewSources, AnAccountThatCannotBeStoredPutsTheSourcesBack) {
  startAndLogIn();
  fill();
  const std::string longName(20000, 'n');
  auto refused =
      save({json::object{{"proto", "local"}, {"path", "/var/log/new.log"}}}, longName, "");
  ASSERT_EQ(Status(refused), 200);
  json::value answer = JsonOf(refused);
  EXPECT_EQ(answer.at("ok"), false) << refused.response.body().substr(0, 300);
  EXPECT_EQ(answer.at("reason"), "userNotStored");
  EXPECT_TRUE(answer.at("msg").as_string().starts_with("Could not store the user: "));
  json::value now = JsonOf(browser_->Get("/tarnwick/rest/settings"));
  ASSERT_EQ(now.at("logs").at("descriptors").as_array().size(), 1u)
      << "the sources stored before are back";
  EXPECT_EQ(now.at("logs").at("descriptors").as_array()[0].at("id").as_string(), ids_[0]);
  EXPECT_EQ(now.at("login").at("username"), "admin");
}

TEST_F(FullDataDisk, APreferenceThatCannotBeStoredIsRefused) {
  startAndLogIn();
  fill();
  auto refused = browser_->PostJson("/tarnwick/rest/preferences",
                                    R"({"viewMode":"classic","colorLines":"false"})");
  ASSERT_EQ(Status(refused), 200);
  json::value answer = JsonOf(refused);
  EXPECT_EQ(answer.at("ok"), false) << refused.response.body();
  EXPECT_EQ(answer.at("reason"), "preferencesNotStored");
  EXPECT_TRUE(answer.at("msg").as_string().starts_with("Could not store the preferences: "));
  makeRoom();
  ASSERT_EQ(service_.Stop(), 0);
  service_.Prepare([](kv::DB& db) {
    auto users = users::NewUserManager(db, nullptr);
    ASSERT_TRUE(users);
    auto prefs = (*users)->GetUserPreferences();
    ASSERT_TRUE(prefs && prefs->has_value());
    EXPECT_EQ((*prefs)->view, users::ViewMode::kModern);
    EXPECT_TRUE((*prefs)->colorLines);
    EXPECT_EQ((*prefs)->recentFiles.size(), 7u);
  });
}

// The disk is full before the service starts: the sessions file cannot
// even be made. A right password gets 503 and the reason, and no cookie.
TEST_F(FullDataDisk, ALoginWhoseSessionCannotBeStoredIsAnswered503) {
  fill();
  ASSERT_TRUE(service_.Start()) << service_.Failure();
  TestBrowser browser(service_.Port());
  auto login = browser.Login("admin", "secret");
  EXPECT_EQ(Status(login), 503);
  EXPECT_NE(login.response.body().find("Could not store the session: "), std::string::npos)
      << login.response.body();
  EXPECT_TRUE(browser.sid.empty());
  auto wrong = browser.Login("admin", "wrong");
  EXPECT_EQ(Status(wrong), 200);
  EXPECT_NE(wrong.response.body().find("Incorrect password or username"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
