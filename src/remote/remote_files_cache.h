// RemoteFiles: the remote file cache. One record per remote file somebody
// fetched (where its copy is, how far its download has come) and one per
// listed source, in memory only; copies live in the cache folder under the
// source's hash id. Built once at start-up; fetchers and listers are
// registered before the first request.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "remote/remote_files.h"

namespace tarnwick::remote {

// A download's copy may not grow past this by default: far above any log
// worth reading in a browser, yet it stops a runaway download before the
// disk is full.
constexpr int64_t kDefaultMaxDownloadBytes = int64_t{16} << 30;

struct RemoteFilesOptions {
  std::string filesPath;                  // the cache folder ("remote" in the data folder)
  logging::Logger* logger = nullptr;      // the service log, category "remote"
  logging::Logger* userLogger = nullptr;  // the user log
  // The largest copy a download may write ("maxDownloadBytes").
  int64_t maxDownloadBytes = kDefaultMaxDownloadBytes;
  // The clock of lastRead and expiry; tests move it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class RemoteFiles final : public Files, public FetchContext {
 public:
  // A record nobody fetched for this long is purged with its copy.
  static constexpr std::chrono::minutes kExpiry{30};

  // REQUIRES: both loggers set.
  explicit RemoteFiles(RemoteFilesOptions options);
  ~RemoteFiles() override;
  RemoteFiles(const RemoteFiles&) = delete;
  RemoteFiles& operator=(const RemoteFiles&) = delete;

  // Makes fetcher and lister (either may be null) serve protocol. Call at
  // start-up, before the cache is used from other threads.
  void Register(sources::LogProtocol protocol, std::unique_ptr<RemoteFileFetcher> fetcher,
                std::unique_ptr<RemoteDirectoryLister> lister);
  // Stops the downloads and listings in flight and waits for them; later
  // ones never start. Call once at shutdown, before the loggers go.
  void Stop();

  // Files.
  Result<void> Discard(const sources::LogDescriptor& descriptor, const std::string& path) override;
  Result<File> Fetch(const sources::LogDescriptor& descriptor, const std::string& path) override;
  Result<File> Refetch(const sources::LogDescriptor& descriptor, const std::string& path) override;
  std::optional<File> Pending(const sources::LogDescriptor& descriptor,
                              const std::string& path) override;
  bool Cancel(const sources::LogDescriptor& descriptor, const std::string& path) override;
  Listing List(const sources::LogDescriptor& descriptor, bool refresh) override;
  std::optional<File> KeptFailure(const sources::LogDescriptor& descriptor,
                                  const std::string& path) override;
  Result<void> Purge() override;

  // FetchContext.
  std::string makeTempFile(sources::LogProtocol protocol, const FileKey& key) override;
  std::stop_token cancelToken(const std::string& localPath) override;
  void update(const File& file) override;
  void updateDir(const Directory& directory) override;
  logging::Logger& logger() override { return *logger_; }
  logging::Logger& userLogger() override { return *userLogger_; }
  Tasks& tasks() override { return tasks_; }
  int64_t maxDownloadBytes() const override { return maxDownloadBytes_; }

  const std::string& FilesPath() const { return filesPath_; }

 private:
  // The record of key, made (with lastRead now) when there is none; the
  // flag tells whether it is new.
  std::pair<File, bool> getFile(const FileKey& key);
  Result<void> removeFile(const FileKey& key);
  std::pair<Directory, bool> getDirectory(sources::LogId id, bool refresh);
  Result<void> purgeUnreferencedFiles();
  void purgeFilesNotAccessed();
  Result<void> purgeEmptyFolders();
  bool isExpired(const File& file, Clock::time_point now) const;

  logging::Logger* const logger_;
  logging::Logger* const userLogger_;
  const std::string filesPath_;
  const int64_t maxDownloadBytes_;
  const std::function<Clock::time_point()> now_;

  std::map<sources::LogProtocol, std::unique_ptr<RemoteFileFetcher>>
      fetchers_;  // fixed after start-up
  std::map<sources::LogProtocol, std::unique_ptr<RemoteDirectoryLister>> listers_;

  std::mutex filesLock_;
  std::map<std::string, File> files_;  // guarded by filesLock_
  // The second download of a file of files_ (Refetch), same key text.
  std::map<std::string, File> refetches_;  // guarded by filesLock_
  // How each running download is cancelled, by its local copy's path.
  std::map<std::string, std::stop_source> cancels_;  // guarded by filesLock_
  std::mutex directoriesLock_;
  std::map<sources::LogId, Directory> directories_;  // guarded by directoriesLock_

  // Last: stopped and joined first, while the tables still exist.
  Tasks tasks_;
};

}  // namespace tarnwick::remote
