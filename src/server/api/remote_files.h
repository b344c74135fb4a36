// What the log endpoints need of the cache of downloaded remote logs: the
// state of one file's download, a folder's listing, and a purge. The cache
// itself is remote::Files (remote/remote_files.h); CacheRemoteFiles hands
// it to the server, UnsupportedRemoteFiles stands in when there is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "remote/remote_files.h"
#include "sources/log_descriptor.h"

namespace tarnwick::server {

// The state of one remote file's download.
struct RemoteFile {
  std::string localPath;             // the local copy; empty until known
  bool done = false;                 // the download ended, well or not
  bool failed = false;               // it failed (done is then set too)
  std::optional<Error> error;        // why it failed; its message is what the user sees
  int64_t totalSize = 0;             // 0 while unknown
  int64_t currentSize = 0;           // bytes downloaded so far
};

// A folder's listing: the names so far, whether it is still running, and
// why it failed.
struct RemoteListing {
  std::vector<std::string> files;
  bool listing = false;
  std::optional<Error> error;
};

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  // Starts the download of path on the source's server or reports how far
  // it has come. May block briefly; thread-safe.
  virtual Result<RemoteFile> Fetch(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // Downloads a file again beside its complete copy, which stays what Fetch
  // answers until the new one is complete (remote::Files::Refetch).
  virtual Result<RemoteFile> Refetch(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // The state of that new download, while it runs or after it failed.
  virtual std::optional<RemoteFile> Pending(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // Stops the running download of that file; false when none runs.
  virtual bool Cancel(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // Forgets a download so that the next Fetch starts afresh.
  virtual Result<void> Discard(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // The error of a download of that file that failed a short while ago
  // (remote::kFailureKept): opening it again shows this instead of
  // starting another download. Nothing otherwise.
  virtual std::optional<Error> KeptFailure(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // The files of a multi-file source; refresh starts a new listing.
  virtual RemoteListing List(const sources::LogDescriptor& descriptor, bool refresh) = 0;
  // Deletes copies nobody looked at for a while.
  virtual void Purge() = 0;
};

// The remote file cache as the server sees it. Borrows the cache.
class CacheRemoteFiles : public RemoteFiles {
 public:
  // logger hears why a purge failed ("Could not purge remote files: %v").
  CacheRemoteFiles(remote::Files& cache, logging::Logger& logger) : cache_(cache), logger_(logger) {}
  Result<RemoteFile> Fetch(const sources::LogDescriptor& descriptor, const std::string& path) override {
    Result<remote::File> fetched = cache_.Fetch(descriptor, path);
    if (!fetched) return Fail(fetched.error());
    return state(*fetched);
  }
  Result<RemoteFile> Refetch(const sources::LogDescriptor& descriptor, const std::string& path) override {
    Result<remote::File> fetched = cache_.Refetch(descriptor, path);
    if (!fetched) return Fail(fetched.error());
    return state(*fetched);
  }
  std::optional<RemoteFile> Pending(const sources::LogDescriptor& descriptor, const std::string& path) override {
    std::optional<remote::File> pending = cache_.Pending(descriptor, path);
    if (!pending) return std::nullopt;
    return state(*pending);
  }
  bool Cancel(const sources::LogDescriptor& descriptor, const std::string& path) override {
    return cache_.Cancel(descriptor, path);
  }
  Result<void> Discard(const sources::LogDescriptor& descriptor, const std::string& path) override {
    return cache_.Discard(descriptor, path);
  }
  std::optional<Error> KeptFailure(const sources::LogDescriptor& descriptor, const std::string& path) override {
    std::optional<remote::File> failed = cache_.KeptFailure(descriptor, path);
    if (!failed) return std::nullopt;
    return failed->error ? *failed->error : Error("Download failed");
  }
  RemoteListing List(const sources::LogDescriptor& descriptor, bool refresh) override {
    remote::Files::Listing listed = cache_.List(descriptor, refresh);
    return RemoteListing{std::move(listed.files), listed.listing, std::move(listed.error)};
  }
  void Purge() override {
    if (auto purged = cache_.Purge(); !purged) logger_.Warnf("Could not purge remote files: %v", purged.error());
  }

 private:
  static RemoteFile state(const remote::File& file) {
    RemoteFile state;
    state.localPath = file.localPath;
    state.done = file.done;
    state.failed = file.failed;
    state.error = file.error;
    state.totalSize = file.totalSize;
    state.currentSize = file.currentSize;
    return state;
  }

  remote::Files& cache_;
  logging::Logger& logger_;
};

// The cache with no fetcher and no lister: every protocol is unsupported.
class UnsupportedRemoteFiles : public RemoteFiles {
 public:
  Result<RemoteFile> Fetch(const sources::LogDescriptor& descriptor, const std::string&) override {
    return Fail(unsupported(descriptor));
  }
  Result<RemoteFile> Refetch(const sources::LogDescriptor& descriptor, const std::string&) override {
    return Fail(unsupported(descriptor));
  }
  std::optional<RemoteFile> Pending(const sources::LogDescriptor&, const std::string&) override { return std::nullopt; }
  bool Cancel(const sources::LogDescriptor&, const std::string&) override { return false; }
  Result<void> Discard(const sources::LogDescriptor&, const std::string&) override { return Ok(); }
  std::optional<Error> KeptFailure(const sources::LogDescriptor&, const std::string&) override {
    return std::nullopt;
  }
  RemoteListing List(const sources::LogDescriptor& descriptor, bool) override {
    RemoteListing listing;
    listing.error = unsupported(descriptor);
    return listing;
  }
  void Purge() override {}

 private:
  static Error unsupported(const sources::LogDescriptor& descriptor) {
    return Errorf("Unsupported protocol: %s", std::string(sources::String(descriptor.protocol)));
  }
};

}  // namespace tarnwick::server
