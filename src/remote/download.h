// What every download and listing does besides its network work: the
// handler's own copy of the record, progress and end published into the
// cache, errors written to both logs. Also the libcurl side shared by the
// FTP and HTTP fetchers: time-outs, a stop token that ends a transfer, and
// the copy of a response body into the local file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "remote/disk_guard.h"
#include "remote/redirect_policy.h"
#include "remote/remote_files.h"

namespace tarnwick::remote {

// A server that does not answer a connection attempt within this long is
// taken for dead.
constexpr std::chrono::seconds kConnectTimeout{30};
// A transfer that moves no byte for this long (or a server that leaves a
// command unanswered) is given up, so no task waits forever.
constexpr std::chrono::seconds kIdleTimeout{60};
// libcurl's receive buffer: one copy per buffer of this size.
constexpr long kCopyBufferSize = 32 * 1024;
// A remote listing (FTP, SFTP, a pattern's expansion) that names more
// entries than this, or sends more listing text, fails: far more than a
// person picks from in a drop-down, and a hostile server's endless listing
// must not grow the service's memory.
constexpr int64_t kMaxListingEntries = 10000;
constexpr int64_t kMaxListingBytes = int64_t{16} << 20;

// One download's state as its task sees it (ftpFileHandler,
// httpFileHandler).
class FileHandler {
 public:
  // location names the source in messages; targetPath is the local copy
  // (makeTempFile's answer, possibly empty).
  FileHandler(FetchContext& files, std::string location, const File& file, std::string targetPath);

  // The token the download watches: raised at shutdown (taskStop) or when
  // the download is cancelled. Call once, at the start of the task.
  std::stop_token Watch(std::stop_token taskStop);

  const std::string& Location() const { return location_; }
  const std::string& TargetPath() const { return targetPath_; }
  FetchContext& Files() { return files_; }

  // Writes every byte of bytes to the local copy open as fd, unless the
  // disk would keep less free space than its floor (DiskGuard).
  Result<void> Write(int fd, std::span<const char> bytes);
  // A progress record: sizes as given, never done.
  void handleProgress(int64_t current, int64_t expected);
  // The end of a good download, once the copy holds its last byte.
  void handleDone(int64_t size);
  // "Download error: %v" to the service log, "Log file '%s' could not be
  // downloaded: %v" to the user log, the partial copy deleted, and a
  // failed record. The copy must be closed.
  void handleDownloadError(const Error& error);
  // A download cut short by shutdown or cancelled: the partial copy
  // deleted, a failed record, and only the service log hears of it.
  void handleStopped();

 private:
  void removeCopy();

  FetchContext& files_;
  const std::string location_;
  const std::string targetPath_;
  File file_;  // localPath == targetPath_; every published record starts from it
  std::stop_source stop_;
  std::stop_token cancelled_;
  std::optional<std::stop_callback<std::function<void()>>> onTaskStop_;
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
  DiskGuard disk_;
};

// One listing's state as its task sees it.
class DirectoryHandler {
 public:
  DirectoryHandler(FetchContext& files, const sources::LogDescriptor& descriptor,
                   const Directory& directory);

  // Publishes the names found.
  void handleListed(std::vector<std::string> names);
  // "Directory listing error: %v" to the service log, "Error listing files
  // for '%s': %v" to the user log, and a failed record.
  void handleListingError(const Error& error);
  void handleStopped();
  FetchContext& Files() { return files_; }

 private:
  FetchContext& files_;
  const std::string shortString_;
  Directory directory_;
};

// How a response is judged before its body is written.
enum class DownloadKind {
  kFtp,   // an unknown size counts as 0
  kHttp,  // an unknown length is -1; a status outside 200..299 fails
};

// Enough for any sane chain of redirects; more means a loop.
constexpr int kMaxRedirects = 10;

// Performs the transfer prepared on curl (a CURL*, its URL and login set),
// copying the body into handler's local copy through a ProgressReader, and
// publishes the end. Sets the time-outs, the 32 KB buffer, the size cap and
// the stop check; blocking; returns when the end is published. With
// redirects (HTTP only), a redirect answer is followed (up to
// kMaxRedirects) once the policy allows it, and every connection is
// checked against the policy before a request goes out on it.
void RunDownload(void* curl, FileHandler& handler, DownloadKind kind, std::stop_token stop,
                 RedirectPolicy* redirects = nullptr);

// The options every transfer of ours has: time-outs, no signals, the stop
// check. stop must outlive the transfer.
void SetTransferOptions(void* curl, const std::stop_token* stop);

// The error of a failed transfer: libcurl's detailed text when it gave one.
Error CurlError(int code, const char* detail);

// A host name fit for a URL: not empty, and none of the characters that
// would make the rest of the text part of the address ("/", "?", "#", "@",
// "\", blanks, controls). An IPv6 address is put in brackets.
Result<std::string> UrlHost(const std::string& server);

}  // namespace tarnwick::remote
