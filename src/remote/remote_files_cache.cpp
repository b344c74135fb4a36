/*
 * Answers requests for remote files and folder listings from tables in memory and hands the
 * transfer to the fetcher or lister registered for the protocol. That worker calls back:
 * makeTempFile reserves and creates the local copy, update and updateDir publish progress and
 * results. A download is known by the path of its local copy, so late news from a discarded one is
 * dropped. filesLock_ covers first downloads, second downloads and cancel sources together,
 * directoriesLock_ the listings; workers are called and copies deleted with neither held. Purge
 * clears expired records, leftover copies and empty folders.
 */
#include "remote/remote_files_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>

#include "base/format.h"

namespace tarnwick::remote {

namespace fs = std::filesystem;

namespace {

// How many names makeTempFile tries before it gives up; a clash is already
// rare with ten random digits.
constexpr int kTempNameAttempts = 100;

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The last element of a remote path, "/" the only separator: trailing "/"
// ignored, "." for the empty path, "/" for a path of slashes only.
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  // "/var/applogs/" arrives here as "/var/applogs": the last slash is at 4, so the result starts
  // at 5, "applogs". A path without a slash is returned whole.
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Error Unsupported(sources::LogProtocol protocol) {
  return Errorf("Unsupported protocol: %s", std::string(sources::String(protocol)));
}

// A path as the purge compares it: links and "." or ".." resolved, also
// for a file that is gone.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, which canonical would refuse.
  // If it fails all the same, the path is compared as it was written.
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

Result<void> RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(ErrnoError("remove " + path, errno));
  return Ok();
}

}  // namespace

// The same text is the key in files_ and refetches_, so a file's first and second download are
// found by one string. It also appears in the "Local file not found" message.
std::string FileKey::String() const { return sources::HashId(id) + "|" + path; }

RemoteFiles::RemoteFiles(RemoteFilesOptions options)
    : logger_(options.logger),
      userLogger_(options.userLogger),
      filesPath_(std::move(options.filesPath)),
      maxDownloadBytes_(options.maxDownloadBytes),
      now_(std::move(options.now)) {}

RemoteFiles::~RemoteFiles() { Stop(); }

void RemoteFiles::Register(sources::LogProtocol protocol,
                           std::unique_ptr<RemoteFileFetcher> fetcher,
                           std::unique_ptr<RemoteDirectoryLister> lister) {
  // A null argument leaves an earlier registration in place, a new object replaces it. Fetch,
  // Refetch and List read these maps without a lock, so they must not change once requests arrive.
  if (fetcher) fetchers_[protocol] = std::move(fetcher);
  if (lister) listers_[protocol] = std::move(lister);
}

void RemoteFiles::Stop() { tasks_.Stop(); }

// Looks up and inserts in one step under the lock, so of several threads asking for the same new
// file just one gets true, and that one starts the download. The caller receives a copy of the
// record, which later updates do not reach.
std::pair<File, bool> RemoteFiles::getFile(const FileKey& key) {
  const Clock::time_point now = now_();
  std::lock_guard lock(filesLock_);
  auto [it, added] = files_.try_emplace(key.String());
  if (added) it->second.key = key;
  it->second.lastRead = now;
  return {it->second, added};
}

Result<File> RemoteFiles::Fetch(const sources::LogDescriptor& descriptor, const std::string& path) {
  const FileKey key{descriptor.id, path};
  auto [file, added] = getFile(key);
  // A failed record is answered here too: asking again does not start another download until the
  // record is removed.
  if (!added) return file;
  auto fetcher = fetchers_.find(descriptor.protocol);
  if (fetcher == fetchers_.end()) {
    // getFile has already inserted a record. Left behind, it would make the next Fetch answer with
    // a download that nobody runs instead of this error.
    std::lock_guard lock(filesLock_);
    files_.erase(key.String());
    return Fail(Unsupported(descriptor.protocol));
  }
  // Called without filesLock_, because the fetcher may call makeTempFile or update at once and
  // those take the same non-recursive mutex. The file returned below is the state from before this
  // call, so a new download's localPath is still empty in it.
  fetcher->second->Fetch(descriptor, path, file);
  return file;
}

// Downloads a file again while its complete copy stays readable. The new download lives in
// refetches_ until update moves it into files_; without a complete copy to protect, the old record
// is dropped and Fetch starts a first download.
Result<File> RemoteFiles::Refetch(const sources::LogDescriptor& descriptor,
                                  const std::string& path) {
  const FileKey key{descriptor.id, path};
  const std::string text = key.String();
  auto fetcher = fetchers_.find(descriptor.protocol);
  // Fetch produces the answer for a protocol without a fetcher, so both methods report it alike.
  if (fetcher == fetchers_.end()) return Fetch(descriptor, path);
  bool keepFirst = false;
  std::string stale;  // the copy of a second download that failed before
  File pending;
  pending.key = key;
  {
    std::lock_guard lock(filesLock_);
    auto it = files_.find(text);
    // A first download still running is the fetch asked for.
    if (it != files_.end() && !it->second.done) {
      it->second.lastRead = now_();
      return it->second;
    }
    // A running download has returned above, so a record that has not failed is a complete copy.
    keepFirst = it != files_.end() && !it->second.failed;
    if (keepFirst) {
      it->second.lastRead = now_();
      auto next = refetches_.find(text);
      // A second download already running is shared, so at most one exists per file.
      if (next != refetches_.end() && !next->second.done) return next->second;
      if (next != refetches_.end()) stale = next->second.localPath;
      pending.lastRead = it->second.lastRead;
      // Entered before the fetcher starts, because makeTempFile and update look the download up
      // here. Its empty localPath also marks it as the record still waiting for a copy.
      refetches_[text] = pending;
    }
  }
  if (!keepFirst) {
    // No complete copy to keep: a fresh start.
    (void)removeFile(key);
    return Fetch(descriptor, path);
  }
  // Deleted after the lock is released. The result is ignored, since a leftover that cannot be
  // removed should not stop the new download.
  if (!stale.empty()) (void)RemovePath(stale);
  fetcher->second->Fetch(descriptor, path, pending);
  return pending;
}

std::optional<File> RemoteFiles::Pending(const sources::LogDescriptor& descriptor,
                                         const std::string& path) {
  std::lock_guard lock(filesLock_);
  auto it = refetches_.find(FileKey{descriptor.id, path}.String());
  // A failed second download is still found here with its error, while a successful one has moved
  // to files_ and gives nullopt.
  if (it == refetches_.end()) return std::nullopt;
  return it->second;
}

// Ends whichever download of the file is running and tells whether there was one. A cancelled
// second download loses its record and the first copy stays; a cancelled first download keeps its
// record, marked as failed, so that Fetch can answer with the reason.
bool RemoteFiles::Cancel(const sources::LogDescriptor& descriptor, const std::string& path) {
  const std::string text = FileKey{descriptor.id, path}.String();
  std::optional<std::stop_source> cancel;
  std::string partial;
  {
    std::lock_guard lock(filesLock_);
    auto take = [&](const std::string& localPath) {
      auto c = cancels_.find(localPath);
      if (c == cancels_.end()) return;
      // Copies of a stop_source share one stop state, so this copy still reaches the download
      // after the table entry is erased.
      cancel = c->second;
      cancels_.erase(c);
    };
    if (auto next = refetches_.find(text); next != refetches_.end() && !next->second.done) {
      partial = next->second.localPath;
      take(partial);
      refetches_.erase(next);
    } else if (auto it = files_.find(text); it != files_.end() && !it->second.done) {
      take(it->second.localPath);
      // Done at once, so that the page sees it now; what the download
      // publishes afterwards is dropped.
      it->second.done = true;
      it->second.failed = true;
      it->second.error = Error("Download cancelled", ErrorKind::kCancelled);
    } else {
      return false;
    }
  }
  // request_stop runs registered stop callbacks in this thread. Under filesLock_, a callback that
  // needs the lock would hang.
  if (cancel) cancel->request_stop();
  if (!partial.empty()) logger_->Infof("Download cancelled: %s", partial);
  return true;
}

// Forgets the file and its second download under the lock, then deletes the copies from disk. The
// record goes first, so whatever a download publishes afterwards finds nothing to update.
Result<void> RemoteFiles::removeFile(const FileKey& key) {
  const std::string text = key.String();
  std::string localPath;
  bool failed = false;  // a failed download deleted its copy as it failed
  std::optional<File> pending;
  std::optional<std::stop_source> cancel;
  {
    std::lock_guard lock(filesLock_);
    auto it = files_.find(text);
    if (it == files_.end())
      return Fail(Format("Local file not found: %s", text), ErrorKind::kNotFound);
    localPath = it->second.localPath;
    failed = it->second.failed;
    files_.erase(it);
    if (auto next = refetches_.find(text); next != refetches_.end()) {
      pending = std::move(next->second);
      refetches_.erase(next);
      if (auto c = cancels_.find(pending->localPath); c != cancels_.end()) cancel = c->second;
    }
  }
  // Nobody reads a second copy of a file that is forgotten.
  if (cancel) cancel->request_stop();
  if (pending && !pending->localPath.empty()) (void)RemovePath(pending->localPath);
  if (failed) return Ok();
  logger_->Infof("Removing file: %s", localPath);
  // The record is already gone when this fails, so a copy missing from disk gives the caller the
  // unlink error and a second call gives "Local file not found".
  return RemovePath(localPath);
}

Result<void> RemoteFiles::Discard(const sources::LogDescriptor& descriptor,
                                  const std::string& path) {
  return removeFile(FileKey{descriptor.id, path});
}

// The flag is true when the caller has to start a listing. Without refresh, a record is answered
// whether its listing runs, ended or failed; with refresh, a new empty record replaces it, also
// while a listing runs.
std::pair<Directory, bool> RemoteFiles::getDirectory(sources::LogId id, bool refresh) {
  std::lock_guard lock(directoriesLock_);
  if (!refresh) {
    auto it = directories_.find(id);
    if (it != directories_.end()) return {it->second, false};
  }
  Directory directory;
  directory.id = id;
  directory.listing = true;
  directories_[id] = directory;
  return {directory, true};
}

std::optional<File> RemoteFiles::KeptFailure(const sources::LogDescriptor& descriptor,
                                             const std::string& path) {
  const Clock::time_point now = now_();
  std::lock_guard lock(filesLock_);
  auto it = files_.find(FileKey{descriptor.id, path}.String());
  if (it == files_.end() || !it->second.failed || now - it->second.failedAt >= kFailureKept)
    return std::nullopt;
  // Asking for the failure postpones the record's expiry, but failedAt stays, so the time a
  // failure is kept still counts from the failure itself.
  it->second.lastRead = now;
  return it->second;
}

Files::Listing RemoteFiles::List(const sources::LogDescriptor& descriptor, bool refresh) {
  if (refresh) {
    // The user asks for the source afresh: its files' failures too.
    std::lock_guard lock(filesLock_);
    // Without their records, the next Fetch of these files tries the download again. Running and
    // complete files of the source stay.
    std::erase_if(files_, [&](const auto& entry) {
      return entry.second.key.id == descriptor.id && entry.second.failed;
    });
  }
  auto [directory, added] = getDirectory(descriptor.id, refresh);
  Listing listing;
  if (!added) {
    listing.files = std::move(directory.files);
    listing.listing = directory.listing;
    listing.error = std::move(directory.error);
    return listing;
  }
  auto lister = listers_.find(descriptor.protocol);
  if (lister == listers_.end()) {
    {
      std::lock_guard lock(directoriesLock_);
      // Otherwise the record made by getDirectory would say "listing" to later calls, though no
      // lister works on it.
      directories_.erase(descriptor.id);
    }
    listing.error = Unsupported(descriptor.protocol);
    return listing;
  }
  // Runs without directoriesLock_, which updateDir takes when the lister publishes. Even if it
  // published during this call, the answer below says "listing", and the next List shows the
  // result.
  lister->second->List(descriptor, refresh, directory);
  listing.listing = true;
  return listing;
}

// Takes what a download publishes and decides by localPath where it belongs: the first download's
// record, the second's, or nowhere. A second download that completes replaces the first copy,
// which is deleted once the lock is released.
void RemoteFiles::update(const File& file) {
  const std::string text = file.key.String();
  const Clock::time_point now = now_();
  std::string replaced;  // the first copy, once a second one took its place
  {
    std::lock_guard lock(filesLock_);
    // Done even when the file's record is gone, so that a finished download leaves no entry in
    // cancels_.
    if (file.done) cancels_.erase(file.localPath);
    auto it = files_.find(text);
    if (it == files_.end()) return;
    // Only the download the record belongs to may publish into it, and
    // only until it is done.
    if (it->second.localPath == file.localPath) {
      // Cancel marks the record done while the download may still run; its later news must not
      // turn the record back.
      if (it->second.done) return;
      // The download carries lastRead from when it began. If it began at minute 0 and the file was
      // fetched again at minute 20, the record keeps minute 20 and does not expire early.
      const Clock::time_point lastRead = std::max(it->second.lastRead, file.lastRead);
      it->second = file;
      it->second.lastRead = lastRead;
      it->second.failedAt = file.failed ? now : Clock::time_point{};
      return;
    }
    auto next = refetches_.find(text);
    if (next == refetches_.end() || next->second.localPath != file.localPath || next->second.done)
      return;
    // Progress and failure stay with the second record, so readers keep the first copy and Pending
    // shows the error.
    if (!file.done || file.failed) {
      next->second = file;
      return;
    }
    replaced = it->second.localPath;
    const Clock::time_point lastRead = std::max(it->second.lastRead, file.lastRead);
    it->second = file;
    it->second.lastRead = lastRead;
    refetches_.erase(next);
  }
  logger_->Infof("Removing file: %s", replaced);
  if (auto removed = RemovePath(replaced); !removed) {
    logger_->Warnf("Could not remove temp remote file '%s': %v", replaced, removed.error());
  }
}

// The first call for a copy creates its stop source, later calls return tokens of the same one
// until update or Cancel erases the entry. An empty path gets a token that can never be stopped.
std::stop_token RemoteFiles::cancelToken(const std::string& localPath) {
  if (localPath.empty()) return {};
  std::lock_guard lock(filesLock_);
  return cancels_[localPath].get_token();
}

void RemoteFiles::updateDir(const Directory& directory) {
  std::lock_guard lock(directoriesLock_);
  auto it = directories_.find(directory.id);
  if (it != directories_.end()) it->second = directory;
}

// Creates an empty file for the copy and returns its path, or "" if that fails. The name is
// protocol, "_", the last path element in lower case and a random number: "/var/log/Syslog" over
// SSH gives "ssh_syslog" and up to ten digits.
std::string RemoteFiles::makeTempFile(sources::LogProtocol protocol, const FileKey& key) {
  std::string base = BaseName(key.path);
  if (base == "/" || base.find('*') != std::string::npos) base = "log";
  const std::string prefix = Lower(std::string(sources::String(protocol)) + "_" + base);
  // On a separator left in the name, such as the backslashes of "C:\logs\app.log", no file is
  // made.
  if (prefix.find_first_of("/\\") != std::string::npos) return "";
  const fs::path folder = fs::path(filesPath_) / sources::HashId(key.id);
  const std::string keyText = key.String();

  // The name goes into the record before the file exists, so that a purge
  // that finds the file also finds it referenced.
  auto reserve = [&](const std::string& from, const std::string& to) {
    std::lock_guard lock(filesLock_);
    auto it = files_.find(keyText);
    // from is the path this download reserved last, "" at first. During a second download the
    // first record holds the path of its complete copy, so it does not match and the new name goes
    // to refetches_.
    if (it != files_.end() && it->second.localPath == from) {
      it->second.localPath = to;
      return;
    }
    auto next = refetches_.find(keyText);
    if (next != refetches_.end() && next->second.localPath == from) next->second.localPath = to;
  };
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> digits;
  std::string reserved;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string candidate = (folder / (prefix + std::to_string(digits(random)))).string();
    reserve(reserved, candidate);
    reserved = candidate;
    // Made again each time: the purge may remove the folder while empty.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) break;
    fs::permissions(folder, fs::perms::owner_all, ec);
    // O_EXCL makes open fail on an existing name, so a download cannot write into another's copy.
    // Mode 0600 keeps the copy to the account the program runs under.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // EEXIST is a name clash and ENOENT a folder removed since create_directories; both are worth
    // another round. Other errors would recur.
    if (errno != EEXIST && errno != ENOENT) break;
  }
  // Takes the reserved name back, so the record does not point to a file that was not made.
  reserve(reserved, "");
  return "";
}

// A file last fetched exactly 30 minutes ago stays, since the age must exceed kExpiry.
bool RemoteFiles::isExpired(const File& file, Clock::time_point now) const {
  // A download still running is never expired, however long it takes.
  return file.done && file.lastRead != Clock::time_point{} && now - file.lastRead > kExpiry;
}

// Folders come last, so that those emptied by the first two steps go in the same run. If the walk
// fails, it returns before a record or copy is touched.
Result<void> RemoteFiles::Purge() {
  if (auto unreferenced = purgeUnreferencedFiles(); !unreferenced) return unreferenced;
  purgeFilesNotAccessed();
  return purgeEmptyFolders();
}

Result<void> RemoteFiles::purgeUnreferencedFiles() {
  // The files first, the references after: a copy is referenced before it
  // is made (makeTempFile), so every file the walk found that no record
  // names afterwards is a leftover.
  struct Found {
    std::string path;
    std::string resolved;
  };
  std::vector<Found> found;
  std::vector<fs::path> pending{fs::path(filesPath_)};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
    // Returned before the deletion loop below, so an incomplete walk removes nothing.
    if (ec) return Fail(ErrnoError("read " + folder.string(), ec.value()));
    std::sort(entries.begin(), entries.end());
    std::vector<fs::path> subFolders;
    for (const fs::directory_entry& entry : entries) {
      // A link to a folder is not entered, which keeps the walk inside the cache folder; it is
      // handled as a file and unlink would remove just the link.
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        subFolders.push_back(entry.path());
        continue;
      }
      fs::path resolved = fs::canonical(entry.path(), ec);
      if (!ec) found.push_back({entry.path().string(), resolved.string()});
    }
    // The stack hands out its last element first, so pushing in reverse order visits the folders
    // by name.
    for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it) pending.push_back(*it);
  }

  // Copied under the lock and resolved after it, because Canonical reads the disk and would hold
  // up other requests.
  std::vector<std::string> paths;
  {
    std::lock_guard lock(filesLock_);
    for (const auto& table : {&files_, &refetches_}) {
      for (const auto& [text, file] : *table) {
        if (!file.localPath.empty()) paths.push_back(file.localPath);
      }
    }
  }
  std::set<std::string> referenced;
  for (const std::string& path : paths) referenced.insert(Canonical(path));

  for (const Found& file : found) {
    if (referenced.contains(file.resolved)) continue;
    if (auto removed = RemovePath(file.path); removed) {
      logger_->Infof("Temp remote file removed: %s", file.path);
    } else {
      logger_->Warnf("Could not remove temp remote file '%s': %v", file.path, removed.error());
    }
  }
  return Ok();
}

void RemoteFiles::purgeFilesNotAccessed() {
  const Clock::time_point now = now_();
  std::vector<File> expired;
  {
    std::lock_guard lock(filesLock_);
    for (auto it = files_.begin(); it != files_.end();) {
      if (isExpired(it->second, now)) {
        expired.push_back(std::move(it->second));
        // Its second download, if any, goes with it (the purge of
        // unreferenced files takes the copy).
        refetches_.erase(it->first);
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (expired.empty()) return;
  logger_->Infof("Removing %d temp remote files", static_cast<int64_t>(expired.size()));
  // Works on records already out of the table. A Fetch in the meantime makes a new record with a
  // copy of another name, which this loop does not touch.
  for (const File& file : expired) {
    if (file.failed) continue;  // its copy went when it failed
    if (auto removed = RemovePath(file.localPath); removed) {
      logger_->Infof("Temp remote file removed: %s", file.localPath);
    } else {
      logger_->Warnf("Could not remove temp remote file '%s': %v", file.localPath, removed.error());
    }
  }
}

Result<void> RemoteFiles::purgeEmptyFolders() {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(filesPath_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindError;
    if (it->is_directory(kindError) && !it->is_symlink(kindError)) folders.push_back(it->path());
  }
  if (ec) return Fail(ErrnoError("read " + filesPath_, ec.value()));
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::error_code openError;
    fs::directory_iterator it(folder, openError);
    // A folder that cannot be opened is skipped like one with contents, so it does not stop the
    // others.
    if (openError || it != fs::directory_iterator()) continue;
    logger_->Infof("Removing empty folder: %s", folder.string());
    // rmdir refuses a folder that a download has just filled: no harm.
    ::rmdir(folder.c_str());
  }
  return Ok();
}

}  // namespace tarnwick::remote
