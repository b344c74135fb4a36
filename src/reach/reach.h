// How a source's file is reached. Every way the service reads a log goes
// through this header: open a file of a source for the engine, list the
// files of a multi-file source, and prepare a local copy of a remote file
// (and tell how far its download has come).
//
//   reach::Reach reach;                                   // at start-up
//   reach.Register(LogProtocol::kLocal, reach::NewLocalFamily());
//   Result<reach::Opened> opened = reach.Open(descriptor, "/var/log/app.log");
//   engine reads *opened->file; opened->abilities says what else it can do
//   reach::Listing listing = reach.List(descriptor, /*refresh=*/false);
//   Result<reach::Progress> copy = reach.Prepare(descriptor, path);
//
// One family per way of reaching a file, registered per protocol:
//   local           the local file system (local_family.h)
//   read in place   SSH over SFTP, byte ranges on demand; exported and
//                   listed through the same SFTP pool (ssh_family.h)
//   fetched copy    FTP and HTTP downloads into the remote cache, read
//                   from the local copy once complete (fetched_family.h)
// A protocol with no family answers "Unsupported protocol: %s".
//
// Every family applies the same ownership rule (ownership.h): a request
// reads only a file its source names; anything else is refused with
// kNotOfThisSource before a byte is read.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/virtual_file.h"
#include "sources/log_descriptor.h"

namespace tarnwick::reach {

// Why a file is refused that its source does not name.
inline constexpr std::string_view kNotOfThisSource = "not a file of this source";

// How a file is exported.
enum class ExportWay {
  kInPlace,   // served from the file itself (a local file)
  kFromCopy,  // downloaded first, then served from the local copy
};

// Where a file's bytes are read from.
enum class ReadWay {
  kOnThisMachine,  // a file on this machine's disks: opening it costs nothing
  kInPlace,        // byte ranges on demand from the source's server
  kFromCopy,       // the local copy, once its download (Prepare) is complete
};

// What a reached file can do besides being read.
struct Abilities {
  ReadWay read = ReadWay::kOnThisMachine;
  bool follow = false;              // a follower may read the lines it gains
  bool changeNotification = false;  // the file system tells when it changes
  ExportWay exportWay = ExportWay::kFromCopy;
};

// The state of the local copy of one file. A local file is its own copy:
// done at once, localPath the file itself.
struct Progress {
  std::string localPath;       // the local copy; empty until known
  bool done = false;           // the download ended, well or not
  bool failed = false;         // it failed (done is then set too)
  std::optional<Error> error;  // why it failed; its message is what the user sees
  int64_t totalSize = 0;       // 0 while unknown
  int64_t currentSize = 0;     // bytes downloaded so far
};

// An opened file of a source: what the engine reads, the path it was
// opened by (a local path, or a path on the source's server), and what
// else it can do.
struct Opened {
  std::unique_ptr<engine::VirtualFile> file;  // null while copy is not complete
  std::string path;
  Abilities abilities;
  // A fetched file's local copy as it stands; when it is not complete
  // (still downloading, or failed) there is no file to read.
  std::optional<Progress> copy;
};

// A multi-file source's files: the names of the last finished listing,
// whether one is still running, and why it failed.
struct Listing {
  std::vector<std::string> files;
  bool listing = false;
  std::optional<Error> error;
};

// One way of reaching a file. Thread-safe; every call may block on disk or
// network, so callers run them off the network threads.
class Family {
 public:
  virtual ~Family() = default;
  // What files of this family can do.
  virtual Abilities What() const = 0;
  // The path a request's file stands for when the source names it, else
  // nullopt (ownership.h).
  virtual std::optional<std::string> Owned(const sources::LogDescriptor& descriptor,
                                           std::string_view file) = 0;
  // Opens a file the source names. Errors: kNotOfThisSource (kNotFound),
  // or why the file cannot be opened.
  virtual Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view file) = 0;
  // The file the engine reads at path, not opened yet (the engine opens
  // it): a path Owned answered, or the local copy Prepare answered for a
  // file read from its copy. Touches nothing.
  virtual std::unique_ptr<engine::VirtualFile> File(const sources::LogDescriptor& descriptor,
                                                    const std::string& path);
  // The files of a multi-file source; refresh starts a new listing where
  // listing is slow (remote).
  virtual Listing List(const sources::LogDescriptor& descriptor, bool refresh) = 0;
  // Starts or reports the local copy of a file the source names; afresh
  // forgets an earlier copy first. Errors: kNotOfThisSource, or why the
  // download could not start.
  virtual Result<Progress> Prepare(const sources::LogDescriptor& descriptor, std::string_view file,
                                   bool afresh) = 0;

  // Remote copies only; a local file has nothing to download.
  // Downloads a complete copy again beside the one in use, which stays
  // what Prepare answers until the new one is complete.
  virtual Result<Progress> Refetch(const sources::LogDescriptor& descriptor,
                                   std::string_view file) {
    return Prepare(descriptor, file, false);
  }
  // The state of that new download, while it runs or after it failed.
  virtual std::optional<Progress> Pending(const sources::LogDescriptor&, std::string_view) {
    return std::nullopt;
  }
  // Stops the running download of that file; false when none runs.
  virtual bool Cancel(const sources::LogDescriptor&, std::string_view) { return false; }
  // Why a download of that file failed a short while ago: opening it again
  // shows this instead of starting another download.
  virtual std::optional<Error> KeptFailure(const sources::LogDescriptor&, std::string_view) {
    return std::nullopt;
  }
};

// What keeps the families' shared parts in shape while the service runs:
// the connections they hold and the copies nobody looks at any more.
class Upkeep {
 public:
  virtual ~Upkeep() = default;
  // Starts its tasks: timers on the network threads, blocking work on the
  // worker pool. Called once, when the web server starts.
  virtual void Start(boost::asio::any_io_executor /*timers*/,
                     boost::asio::any_io_executor /*blocking*/) {}
  // Stops them; called once, while the network threads still run.
  virtual void Stop() {}
  // Deletes what nobody used for a while, and logs why it could not.
  // Blocking; every 30 seconds.
  virtual void Purge() {}
};

// The families by protocol, registered once at start-up and read-only
// after that.
class Reach {
 public:
  Reach();
  // family serves protocol from now on; a second registration replaces it.
  void Register(sources::LogProtocol protocol, std::shared_ptr<Family> family);
  // upkeep runs with the web server from now on; at start-up only.
  void AddUpkeep(std::shared_ptr<Upkeep> upkeep);
  // The family of the descriptor's protocol; error "Unsupported protocol: %s".
  Result<Family*> FamilyOf(const sources::LogDescriptor& descriptor) const;
  // The family of the descriptor's protocol, or for a protocol with none
  // a stand-in: a remote source that owns the files it names and fails
  // every download and listing with "Unsupported protocol: %s".
  Family& Way(const sources::LogDescriptor& descriptor) const;

  std::optional<std::string> Owned(const sources::LogDescriptor& descriptor,
                                   std::string_view file) const;
  Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view file) const;
  Listing List(const sources::LogDescriptor& descriptor, bool refresh) const;
  Result<Progress> Prepare(const sources::LogDescriptor& descriptor, std::string_view file,
                           bool afresh) const;

  // The upkeeps' Start, Stop and Purge, each in the order they were added.
  void Start(boost::asio::any_io_executor timers, boost::asio::any_io_executor blocking) const;
  void Stop() const;
  void Purge() const;

 private:
  std::map<sources::LogProtocol, std::shared_ptr<Family>> families_;
  std::vector<std::shared_ptr<Upkeep>> upkeeps_;
  std::shared_ptr<Family> unsupported_;
};

// The error every refusal of a file its source does not name carries.
Error NotOfThisSource();

}  // namespace tarnwick::reach
