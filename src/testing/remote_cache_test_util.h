// A cache for tests: a scratch folder holding the cache folder and the two
// logs, a clock the test moves, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/manager.h"
#include "remote/remote_files_cache.h"
#include "testing/temp_dir.h"

namespace tarnwick::remote {

// Anything a test waits for happens within this long, or the test fails.
constexpr std::chrono::seconds kTestDeadline{30};

// Polls condition until it holds or the deadline passes; whether it held.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kTestDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the polling period
  }
  return true;
}

class CacheFixture {
 public:
  explicit CacheFixture(int64_t maxDownloadBytes = kDefaultMaxDownloadBytes) {
    // The cache folder is reached through a link, as it may be on a real
    // machine: the purge must still know its own copies.
    std::filesystem::create_directories(scratch_.Join("remote"));
    std::filesystem::create_directory_symlink(scratch_.Join("remote"), scratch_.Join("cache"));
    filesPath_ = scratch_.Join("cache");
    service_ = std::move(
        *logging::Manager::NewFile(scratch_.Join("tarnwick.log"), {{"remote", "Remote"}}));
    user_ = std::move(*logging::Manager::NewFile(scratch_.Join("user.log"), {{"user", "User"}}));
    RemoteFilesOptions options;
    options.filesPath = filesPath_;
    options.logger = service_->ForCategory("remote");
    options.userLogger = user_->ForCategory("user");
    options.maxDownloadBytes = maxDownloadBytes;
    options.now = [this] {
      std::lock_guard lock(mu_);
      return now_;
    };
    cache_ = std::make_unique<RemoteFiles>(std::move(options));
  }

  RemoteFiles& Cache() { return *cache_; }
  const std::string& FilesPath() const { return filesPath_; }
  std::string Scratch(const std::string& name) const { return scratch_.Join(name); }
  void Advance(std::chrono::seconds by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }
  std::string ServiceLog() const { return testing::ReadFile(scratch_.Join("tarnwick.log")); }
  std::string UserLog() const { return testing::ReadFile(scratch_.Join("user.log")); }

  // The regular files under the cache folder.
  std::vector<std::string> CachedFiles() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(filesPath_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) found.push_back(it->path().string());
    }
    return found;
  }

  // The record once its download has ended.
  File FetchUntilDone(const sources::LogDescriptor& descriptor, const std::string& path) {
    File last;
    bool ended = WaitFor([&] {
      Result<File> state = cache_->Fetch(descriptor, path);
      if (!state) return false;
      last = *state;
      return last.done;
    });
    EXPECT_TRUE(ended) << "download of " << path << " did not end";
    return last;
  }

  Files::Listing ListUntilDone(const sources::LogDescriptor& descriptor) {
    Files::Listing last = cache_->List(descriptor, false);
    bool ended = WaitFor([&] {
      last = cache_->List(descriptor, false);
      return !last.listing;
    });
    EXPECT_TRUE(ended) << "listing did not end";
    return last;
  }

 private:
  testing::TempDir scratch_;
  std::string filesPath_;
  std::unique_ptr<logging::Manager> service_;
  std::unique_ptr<logging::Manager> user_;
  std::mutex mu_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  std::unique_ptr<RemoteFiles> cache_;  // last: stopped before the logs go
};

}  // namespace tarnwick::remote
