/*
 * Carries one transfer from a prepared curl handle to a finished local copy and publishes how it
 * ended. RunDownload hands curl a Transfer: OnHeader notes status lines and redirects, and OnBody
 * has Start judge the answer and open the copy at the first piece of body, then feeds the pieces
 * through the ProgressReader to FileHandler::Write. Callbacks leave their error in
 * Transfer::failure and abort curl. Once the copy is closed, one of handleDone,
 * handleDownloadError or handleStopped publishes the last record. DirectoryHandler publishes
 * listings in the same way.
 */
#include "remote/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "remote/progress_reader.h"

namespace tarnwick::remote {

namespace {

// Whether an HTTP status says the file is gone or not ours to read (which
// asking again does not change) or something that may pass.
ErrorKind StatusKind(long code) {
  if (code == 404 || code == 410) return ErrorKind::kNotFound;
  if (code == 401 || code == 403) return ErrorKind::kPermissionDenied;
  return ErrorKind::kOther;
}

// The same for a transfer's own failure.
ErrorKind CurlKind(int code) {
  switch (code) {
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return ErrorKind::kNotFound;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return ErrorKind::kPermissionDenied;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kTimeout;
    default:
      return ErrorKind::kOther;
  }
}

// The body's way into the local copy, and what the callbacks learned.
struct Transfer {
  CURL* curl = nullptr;
  FileHandler* handler = nullptr;
  DownloadKind kind = DownloadKind::kFtp;
  int64_t cap = 0;
  // Owned here; -1 means nothing to close.
  int fd = -1;
  // Set at the end of a successful Start, so it also marks that the answer was accepted and the
  // copy is open.
  std::optional<ProgressReader> reader;
  std::optional<Error> failure;         // why a callback ended the transfer
  std::string statusLine;               // the last "HTTP/1.1 404 Not Found"
  RedirectPolicy* redirects = nullptr;  // HTTP: redirects are ours to follow
  int hop = 0;                          // 0: the source's own request
  bool sawLocation = false;             // the last answer named a redirect

  // A redirect we follow: its body is not the file.
  bool Redirecting() const {
    // A 3xx without a Location header is no redirect to follow; it goes on to Start, which fails
    // it as a status outside 200..299.
    if (redirects == nullptr || !sawLocation) return false;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code >= 300 && code <= 399;
  }

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // "404 Not Found" of the last status line, or the bare code.
  std::string Status(long code) const {
    std::string line = statusLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    size_t blank = line.find(' ');
    // The text must go on after the blank and a three-digit code. "HTTP/1.1 404 Not Found" has its
    // blank at 8 and 22 characters, so "404 Not Found" comes back; "HTTP/2 404" has 10, not more
    // than 6 + 4, and gives the bare code.
    if (blank != std::string::npos && line.size() > blank + 4) return line.substr(blank + 1);
    return std::to_string(code);
  }

  // Once the response is there: its status, the expected length, the local
  // copy opened (created if missing, truncated).
  Result<void> Start() {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (kind == DownloadKind::kHttp) {
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200 || code > 299)
        return Fail(Error(Format("Response status: %s", Status(code)), StatusKind(code)));
    } else if (length < 0) {
      length = 0;
    }
    // Checked before the open, so a file declared too large creates nothing. An unknown length
    // passes here and is held to the cap by OnBody's running total.
    if (length > cap) return Fail(TooLarge());
    const std::string& target = handler->TargetPath();
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(ErrnoError("open " + target, errno));
    int out = fd;
    FileHandler* copy = handler;
    // The progress callback keeps this, so a Transfer must stay where it is once started. The
    // writer keeps its own copy of fd, so nothing may be read after CloseCopy.
    reader.emplace(
        [out, copy](std::span<const char> bytes) -> Result<void> {
          return copy->Write(out, bytes);
        },
        static_cast<int64_t>(length),
        [this](int64_t current, int64_t expected, double) {
          handler->handleProgress(current, expected);
        });
    return Ok();
  }

  Error TooLarge() const {
    return Errorf("The file is larger than the download limit of %d bytes", cap);
  }

  void CloseCopy() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Claiming the bytes as taken drops the redirect's body while curl carries on; any other count
  // would end the transfer.
  if (!transfer->reader && transfer->Redirecting()) return bytes;
  if (!transfer->reader) {
    if (auto started = transfer->Start(); !started) {
      transfer->failure = started.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Tested before the piece is written, so the copy never grows past the cap. With a cap of 100000
  // and 98304 bytes written, a piece of 1696 still fits and one of 1697 fails.
  if (transfer->reader->Total() + static_cast<int64_t>(bytes) > transfer->cap) {
    transfer->failure = transfer->TooLarge();
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto read = transfer->reader->Read({data, bytes}); !read) {
    transfer->failure = read.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // One transfer can bring several answers, such as an interim 100 before the real one. Each
    // status line starts afresh, so a Location seen earlier does not stick to a later answer.
    transfer->statusLine = std::string(line);
    transfer->sawLocation = false;
  } else if (line.size() > 9 && EqualFoldAscii(line.substr(0, 9), "location:")) {
    transfer->sawLocation = true;
  }
  return size * count;
}

// Once a connection is made (or reused), before the request goes out.
int OnConnected(void* user, char* peerIp, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  // The hop number tells the policy whether this is the source's own request (0) or one a redirect
  // led to.
  if (auto allowed = transfer->redirects->CheckPeer(peerIp != nullptr ? peerIp : "", transfer->hop);
      !allowed) {
    transfer->failure = allowed.error();
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::stop_token*>(user);
  // Any value but 0 makes curl abort the transfer; RunDownload then sees the raised token and
  // reports a stop, not an error.
  return stop->stop_requested() ? 1 : 0;
}

}  // namespace

FileHandler::FileHandler(FetchContext& files, std::string location, const File& file,
                         std::string targetPath)
    : files_(files),
      location_(std::move(location)),
      targetPath_(std::move(targetPath)),
      file_(file),
      disk_(targetPath_) {
  file_.localPath = targetPath_;
}

std::stop_token FileHandler::Watch(std::stop_token taskStop) {
  // Kept apart from the joined token, because handleStopped must tell a cancelled download from a
  // shutdown.
  cancelled_ = files_.cancelToken(targetPath_);
  // If the token is already raised, the callback runs at once in the constructor, so an early stop
  // is not lost. The callbacks are declared after stop_ and therefore unregistered before it is
  // destroyed.
  onTaskStop_.emplace(taskStop, [this] { stop_.request_stop(); });
  onCancel_.emplace(cancelled_, [this] { stop_.request_stop(); });
  return stop_.get_token();
}

Result<void> FileHandler::Write(int fd, std::span<const char> bytes) {
  // Asked once for the whole span, before its first byte is written.
  if (auto allowed = disk_.Allow(static_cast<int64_t>(bytes.size())); !allowed) return allowed;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("write " + targetPath_, errno));
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Ok();
}

void FileHandler::removeCopy() {
  if (targetPath_.empty()) return;
  // ENOENT is expected: a download that fails before Start opens the copy may have left no file.
  if (::unlink(targetPath_.c_str()) != 0 && errno != ENOENT) {
    files_.logger().Warnf("Could not remove temp remote file '%s': %v", targetPath_,
                          ErrnoError(errno));
  }
}

void FileHandler::handleProgress(int64_t current, int64_t expected) {
  File record = file_;
  record.currentSize = current;
  record.totalSize = expected;
  files_.update(record);
}

void FileHandler::handleDone(int64_t size) {
  File record = file_;
  record.currentSize = size;
  record.totalSize = size;
  record.done = true;
  files_.update(record);
}

void FileHandler::handleDownloadError(const Error& error) {
  files_.logger().Infof("Download error: %v", error);
  files_.userLogger().Warnf("Log file '%s' could not be downloaded: %v", location_, error);
  // Removed before the record goes out, so whoever sees the failure finds no partial copy.
  removeCopy();
  // Built from the starting record, so the sizes reported by earlier progress records do not carry
  // over.
  File record = file_;
  record.error = error;
  record.done = true;
  record.failed = true;
  files_.update(record);
}

void FileHandler::handleStopped() {
  const bool cancelled = cancelled_.stop_requested();
  if (cancelled) {
    files_.logger().Infof("Download cancelled: %s", location_);
  } else {
    files_.logger().Infof("Download stopped: %s", location_);
  }
  removeCopy();
  File record = file_;
  // Only a cancelled download gets a kind of its own; a shutdown's error has the default one.
  record.error =
      cancelled ? Error("Download cancelled", ErrorKind::kCancelled) : Error("Download stopped");
  record.done = true;
  record.failed = true;
  files_.update(record);
}

DirectoryHandler::DirectoryHandler(FetchContext& files, const sources::LogDescriptor& descriptor,
                                   const Directory& directory)
    : files_(files), shortString_(descriptor.ShortString()), directory_(directory) {}

void DirectoryHandler::handleListed(std::vector<std::string> names) {
  Directory record = directory_;
  record.files = std::move(names);
  // Cleared explicitly, since the record this started from may still say listing or carry an
  // earlier failure.
  record.listing = false;
  record.failed = false;
  record.error.reset();
  files_.updateDir(record);
}

void DirectoryHandler::handleListingError(const Error& error) {
  files_.logger().Infof("Directory listing error: %v", error);
  files_.userLogger().Warnf("Error listing files for '%s': %v", shortString_, error);
  // The names already in directory_ stay in the failed record.
  Directory record = directory_;
  record.error = error;
  record.listing = false;
  record.failed = true;
  files_.updateDir(record);
}

void DirectoryHandler::handleStopped() {
  files_.logger().Infof("Listing stopped: %s", shortString_);
  Directory record = directory_;
  record.error = Error("Listing stopped");
  record.listing = false;
  record.failed = true;
  files_.updateDir(record);
}

void SetTransferOptions(void* handle, const std::stop_token* stop) {
  CURL* curl = static_cast<CURL*>(handle);
  // Without this curl may use SIGALRM to time out name lookups, which does not work in a process
  // with many threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout.count()));
  // Less than a byte a second for the idle time ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kIdleTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(kIdleTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kCopyBufferSize);
  // Called about once a second even when nothing moves: the stop check.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  // curl keeps only the pointer, and OnProgress reads the token through it on each call.
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, stop);
}

Error CurlError(int code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') {
    std::string text(detail);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Error(text, CurlKind(code));
  }
  return Error(curl_easy_strerror(static_cast<CURLcode>(code)), CurlKind(code));
}

Result<std::string> UrlHost(const std::string& server) {
  bool bad = server.empty();
  for (unsigned char c : server) {
    // The control-character test comes first, so a NUL byte never reaches strchr, which would find
    // the terminator.
    if (c <= ' ' || c == 0x7f || std::strchr("/?#@\\", c) != nullptr) bad = true;
  }
  if (bad) return Fail(Format("Invalid server name: %s", server));
  // A colon is taken for an IPv6 address: "::1" becomes "[::1]", while text already in brackets
  // stays as it is.
  if (server.find(':') != std::string::npos && server.front() != '[') return "[" + server + "]";
  return server;
}

void RunDownload(void* handle, FileHandler& handler, DownloadKind kind, std::stop_token stop,
                 RedirectPolicy* redirects) {
  CURL* curl = static_cast<CURL*>(handle);
  Transfer transfer;
  transfer.curl = curl;
  transfer.handler = &handler;
  transfer.kind = kind;
  transfer.cap = handler.Files().maxDownloadBytes();
  transfer.redirects = redirects;
  char detail[CURL_ERROR_SIZE] = {};
  SetTransferOptions(curl, &stop);
  // The handle keeps pointers to stop, detail and transfer, which end with this call; it needs new
  // ones before it runs again.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (redirects != nullptr) {
    // Following is done by the loop below, so that the policy sees each target before a request
    // goes there.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  }
  CURLcode code = curl_easy_perform(curl);
  // Each redirect we may follow is a request of its own on the same handle.
  while (code == CURLE_OK && !transfer.failure && !transfer.reader && transfer.Redirecting() &&
         !stop.stop_requested()) {
    char* current = nullptr;
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    // A redirect without a usable target leaves the loop and is failed by Start with its 3xx
    // status.
    if (next == nullptr) break;
    // Copied, because the string belongs to the handle and the next request replaces it.
    const std::string to(next);
    // Counted before the request, so OnConnected sees the new hop. Ten redirects are followed; the
    // eleventh fails.
    if (++transfer.hop > kMaxRedirects) {
      transfer.failure = Errorf("Too many redirects: %d", static_cast<int64_t>(kMaxRedirects));
      break;
    }
    if (auto allowed = redirects->CheckRedirect(current != nullptr ? current : "", to); !allowed) {
      transfer.failure = allowed.error();
      break;
    }
    curl_easy_setopt(curl, CURLOPT_URL, to.c_str());
    transfer.statusLine.clear();
    transfer.sawLocation = false;
    detail[0] = '\0';
    code = curl_easy_perform(curl);
  }

  // The end handlers delete the partial copy and need it closed first.
  if (stop.stop_requested() || transfer.failure || code != CURLE_OK) transfer.CloseCopy();
  // Comes before the other outcomes, as a raised token also makes curl return an error. A stop
  // that arrives after the last byte still counts as a stop.
  if (stop.stop_requested()) {
    handler.handleStopped();
    return;
  }
  // Comes before curl's code, which would only say that a callback ended the transfer.
  if (transfer.failure) {
    handler.handleDownloadError(*transfer.failure);
    return;
  }
  if (code != CURLE_OK) {
    handler.handleDownloadError(CurlError(code, detail));
    return;
  }
  // An empty body never reached OnBody: judge the answer now.
  if (!transfer.reader) {
    // A bodiless 404 fails here, and an empty file still gets its empty local copy.
    if (auto started = transfer.Start(); !started) {
      handler.handleDownloadError(started.error());
      return;
    }
  }
  const int64_t size = transfer.reader->Total();
  // Taken out of transfer, so its destructor does not close the same descriptor again.
  const int fd = std::exchange(transfer.fd, -1);
  // close can be the first to report a failed write, as on network file systems, so the download
  // counts as done only after it.
  if (::close(fd) != 0) {
    handler.handleDownloadError(ErrnoError("close " + handler.TargetPath(), errno));
    return;
  }
  handler.handleDone(size);
}

}  // namespace tarnwick::remote
