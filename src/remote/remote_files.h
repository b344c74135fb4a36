// The cache of remote log files: the records it keeps, what the log
// endpoints ask of it (Files), and the contract between the cache and the
// protocol fetchers and listers that do the network work behind it.
//
//   RemoteFiles cache(options);                       // remote_files_cache.h
//   cache.Register(LogProtocol::kFtp, NewFtpFetcher(cache), NewFtpLister(cache));
//   Result<File> state = cache.Fetch(descriptor, "/var/log/app.log");
//   ...                                               // state.done, state.localPath
//   cache.Stop();                                     // at shutdown
//
// A fetcher or lister returns at once and does its work as a task of
// FetchContext::Tasks(), one task per download or listing, publishing whole
// new records through update and updateDir.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "logging/logger.h"
#include "sources/log_descriptor.h"
#include "sources/log_id.h"

namespace tarnwick::remote {

using Clock = std::chrono::system_clock;

// How long a failed download's error answers a new open of the file: long
// enough that opening it again and again does not start a download each
// time, short enough that a server that is back is tried again soon.
constexpr std::chrono::minutes kFailureKept{5};

// One remote file: the source and the path on its server, as the caller
// gives it.
struct FileKey {
  sources::LogId id = 0;
  std::string path;

  // The table key: the source's hash id, "|" and the path.
  std::string String() const;
  bool operator==(const FileKey&) const = default;
};

// The state of one remote file's download. A plain value: everybody but the
// cache works on copies.
struct File {
  FileKey key;                   // never changed once the record exists
  std::string localPath;         // the local copy; empty until a fetcher publishes it
  bool done = false;             // the download ended, well or not
  bool failed = false;           // it failed (done is then true as well)
  std::optional<Error> error;    // why it failed; its message is shown to the user
  int64_t totalSize = 0;         // size on the server in bytes; 0 while unknown
  int64_t currentSize = 0;       // bytes written to the local copy so far
  Clock::time_point lastRead{};  // last Fetch; the zero time means never
  // When the cache learned that the download failed; the zero time while it
  // has not. A failed download's copy is deleted as it fails: localPath then
  // only names the download the record belongs to.
  Clock::time_point failedAt{};

  File Clone() const { return *this; }
};

// The state of the listing of one multi-file remote source.
struct Directory {
  sources::LogId id = 0;
  std::vector<std::string> files;  // names found by the last finished listing
  bool listing = false;            // a listing is running
  bool failed = false;             // the last listing failed
  std::optional<Error> error;      // why it failed

  Directory Clone() const { return *this; }
};

// What the log endpoints ask of the cache. Thread-safe; every record handed
// out is a private copy.
class Files {
 public:
  // A listing as the endpoints see it: the names of the last finished
  // listing, whether one is running, and why it failed.
  struct Listing {
    std::vector<std::string> files;
    bool listing = false;
    std::optional<Error> error;
  };

  virtual ~Files() = default;
  // Forgets the record of that file and deletes its local copy. Errors:
  // "Local file not found: %s" (the key text) when there is no record, or
  // the deletion's error (also when no local copy was published yet).
  virtual Result<void> Discard(const sources::LogDescriptor& descriptor,
                               const std::string& path) = 0;
  // The state of that file; starts a download when there is no record.
  // Never retries: a failed or finished record stays until discarded or
  // purged. Error: "Unsupported protocol: %s" (no record is kept).
  virtual Result<File> Fetch(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // Downloads a file again whose copy is complete, into a second copy: the
  // first stays what Fetch answers until the second is complete, then the
  // second replaces it (and the first is deleted). A failed or cancelled
  // second download leaves the first in place. Without a complete copy it
  // is Discard then Fetch. Answers the new download's state (the one
  // already running, when there is one). Error as Fetch.
  virtual Result<File> Refetch(const sources::LogDescriptor& descriptor,
                               const std::string& path) = 0;
  // The state of the second download of that file (Refetch), while it runs
  // and after it failed; none once it replaced the first or was cancelled.
  virtual std::optional<File> Pending(const sources::LogDescriptor& descriptor,
                                      const std::string& path) = 0;
  // Stops the download of that file that is running: a second download is
  // forgotten at once (the first copy stays); a first download ends as
  // failed with "Download cancelled". False when none runs.
  virtual bool Cancel(const sources::LogDescriptor& descriptor, const std::string& path) = 0;
  // The listing of a multi-file remote source; starts one when refresh is
  // set or when there is none. A refresh also forgets the kept failures of
  // the source's files (see KeptFailure).
  virtual Listing List(const sources::LogDescriptor& descriptor, bool refresh) = 0;
  // The record of that file when its download failed less than
  // kFailureKept ago, so that opening it again shows the failure instead
  // of starting another download; nothing otherwise.
  virtual std::optional<File> KeptFailure(const sources::LogDescriptor& descriptor,
                                          const std::string& path) = 0;
  // Deletes copies nobody fetched for 30 minutes, files no record refers
  // to, and empty folders of the cache folder.
  virtual Result<void> Purge() = 0;
};

// Background work of the fetchers and listers: each task runs on a thread
// of its own, so a slow server delays only its own download. Stop raises
// every task's stop token and waits for all of them; a stopped download
// publishes nothing more, so no partial copy is ever claimed as done.
class Tasks {
 public:
  Tasks() = default;
  ~Tasks() { Stop(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts task; false (and task never runs) once Stop has begun. The task
  // must return soon after its stop token is raised.
  bool Run(std::function<void(std::stop_token)> task);
  // Raises the stop token of every task and waits until all have returned.
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  bool stopping_ = false;  // guarded by mu_
  int running_ = 0;        // guarded by mu_
  std::stop_source stop_;
};

// What the cache offers to the fetchers and listers. Every operation is
// safe to call from their tasks.
class FetchContext {
 public:
  virtual ~FetchContext() = default;
  // Creates the empty local file for a download, under the cache folder,
  // named after the protocol and the path's last element. Its path goes
  // into the file's record (when that has none yet) before the file is
  // made, so that a purge never takes it for a leftover. Empty text on
  // failure (the download then fails when it opens the copy).
  virtual std::string makeTempFile(sources::LogProtocol protocol, const FileKey& key) = 0;
  // The token a download of the copy at localPath watches besides its
  // task's: raised when the download is cancelled (Files::Cancel). Ask once,
  // after makeTempFile; a token that is never raised for an empty path.
  virtual std::stop_token cancelToken(const std::string& localPath) = 0;
  // Publishes a new state of a file. It replaces the table's record only
  // while that record still belongs to this download: same key and the
  // same local path (makeTempFile puts the path into the record at once).
  // Otherwise (the file was discarded, or a newer download took it over)
  // it is dropped. A publication never moves the record's lastRead back,
  // and a record that is done takes no further publication. A second
  // download (Files::Refetch) publishes the same way into its own record.
  virtual void update(const File& file) = 0;
  // Publishes a new listing state; replaces the table's record of the same
  // id when there is one, otherwise dropped.
  virtual void updateDir(const Directory& directory) = 0;
  // The service log (category "remote") and the user log.
  virtual logging::Logger& logger() = 0;
  virtual logging::Logger& userLogger() = 0;
  // Where downloads and listings run; stopped at shutdown.
  virtual Tasks& tasks() = 0;
  // A download stops with an error once its copy would grow past this.
  virtual int64_t maxDownloadBytes() const = 0;
};

// Downloads one remote file into the cache. Fetch is called with a copy of
// the new record and must return at once: it makes the local copy with
// makeTempFile, then downloads in a task of tasks(), publishing progress
// (never done) and the end through update: on success done true and
// currentSize == totalSize; on failure done and failed true and error set.
// Its first publication carries the local path. A task whose stop token is
// raised ends without publishing success.
class RemoteFileFetcher {
 public:
  virtual ~RemoteFileFetcher() = default;
  virtual void Fetch(const sources::LogDescriptor& descriptor, const std::string& path,
                     const File& file) = 0;
};

// Lists a multi-file remote source. List is called with a copy of the new
// listing record and must return at once, listing in a task of tasks() and
// finishing with updateDir: on success files set, listing false, failed
// false, no error; on failure listing false, failed true, error set.
class RemoteDirectoryLister {
 public:
  virtual ~RemoteDirectoryLister() = default;
  virtual void List(const sources::LogDescriptor& descriptor, bool refresh,
                    const Directory& directory) = 0;
};

}  // namespace tarnwick::remote
