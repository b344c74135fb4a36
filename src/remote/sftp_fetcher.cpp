#include "remote/sftp_fetcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/format.h"
#include "remote/download.h"
#include "remote/progress_reader.h"

namespace tarnwick::remote {
namespace {

// One read of the copy. SftpFile::ReadAt asks for it in 32 KB requests
// sent at once, so a download is not one round trip per 32 KB.
constexpr size_t kCopyBuffer = 1 << 20;

sftp::SshTarget Target(const sources::LogDescriptor& descriptor) {
  return sftp::SshTarget{descriptor.server, descriptor.port, descriptor.user, descriptor.password};
}

// The last element of a path, "/" the only separator, a trailing "/"
// ignored.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/var/log/" has become "/var/log" by now, its last slash is at 4, and the result is "log". A
  // lone "/" is not shortened and gives an empty name.
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

class SftpFetcher final : public RemoteFileFetcher {
 public:
  SftpFetcher(FetchContext& files, const sftp::SftpConnPool& pool) : files_(files), pool_(pool) {}

  void Fetch(const sources::LogDescriptor& descriptor, const std::string& path,
             const File& file) override {
    const std::string location = descriptor.ShortString();
    files_.logger().Infof("Downloading: %s", location);
    std::string target = files_.makeTempFile(descriptor.protocol, file.key);
    auto handler = std::make_shared<FileHandler>(files_, location, file, std::move(target));
    files_.tasks().Run([this, handler, descriptor, path](std::stop_token stop) {
      download(*handler, descriptor, path, handler->Watch(stop));
    });
  }

 private:
  void download(FileHandler& handler, const sources::LogDescriptor& descriptor,
                const std::string& path, std::stop_token stop) {
    const std::string remotePath(sftp::WithoutHomePrefix(path));
    auto client = pool_.Connect(Target(descriptor), files_.logger());
    if (!client) return handler.handleDownloadError(client.error());
    auto attributes = (*client)->Stat(remotePath);
    const int64_t expected = attributes ? attributes->size : 0;
    auto remote = (*client)->Open(remotePath);
    if (!remote) return handler.handleDownloadError(remote.error());

    const std::string& target = handler.TargetPath();
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return handler.handleDownloadError(ErrnoError("open " + target, errno));
    Result<int64_t> copied = copy(handler, **remote, fd, expected, stop);
    const int closed = ::close(fd);
    if (stop.stop_requested()) return handler.handleStopped();
    if (!copied) return handler.handleDownloadError(copied.error());
    if (closed != 0) return handler.handleDownloadError(ErrnoError("close " + target, errno));
    handler.handleDone(*copied);
  }

  Result<int64_t> copy(FileHandler& handler, sftp::SftpFile& remote, int fd, int64_t expected,
                       std::stop_token stop) {
    ProgressReader reader(
        [fd, &handler](std::span<const char> bytes) { return handler.Write(fd, bytes); }, expected,
        [&handler](int64_t current, int64_t total, double) {
          handler.handleProgress(current, total);
        });
    const int64_t cap = files_.maxDownloadBytes();
    std::vector<char> buffer(kCopyBuffer);
    while (!stop.stop_requested()) {
      Result<size_t> n = remote.ReadAt(buffer, reader.Total());
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      if (reader.Total() + static_cast<int64_t>(*n) > cap) {
        return Fail(Errorf("The file is larger than the download limit of %d bytes", cap));
      }
      if (Result<void> passed = reader.Read(std::span<const char>(buffer.data(), *n)); !passed) {
        return Fail(passed.error());
      }
    }
    return reader.Total();
  }

  FetchContext& files_;
  const sftp::SftpConnPool& pool_;
};

class SftpLister final : public RemoteDirectoryLister {
 public:
  SftpLister(FetchContext& files, const sftp::SftpConnPool& pool) : files_(files), pool_(pool) {}

  // The refresh flag changes nothing here: every listing asks the server.
  void List(const sources::LogDescriptor& descriptor, bool, const Directory& directory) override {
    files_.logger().Infof("Listing files: %s", descriptor.String());
    auto handler = std::make_shared<DirectoryHandler>(files_, descriptor, directory);
    files_.tasks().Run([this, handler, descriptor](std::stop_token stop) {
      listDirectory(*handler, descriptor, stop);
    });
  }

 private:
  // The pattern is expanded on the server (a folder stands for its "*.log"
  // files, as a local one does); of the matches, those that are not folders
  // (after following links) are kept, by their last element.
  void listDirectory(DirectoryHandler& handler, const sources::LogDescriptor& descriptor,
                     std::stop_token stop) {
    auto client = pool_.Connect(Target(descriptor), files_.logger());
    if (!client) return handler.handleListingError(client.error());
    const sftp::ListingBudget limits{kMaxListingEntries, kMaxListingBytes};
    auto matches = (*client)->ExpandPattern(
        sources::ListingPattern(sftp::WithoutHomePrefix(descriptor.path)), limits);
    if (!matches) return handler.handleListingError(matches.error());
    // The connection closes as the listing ends, whichever way it ends.
    std::vector<std::string> names;
    for (const std::string& match : *matches) {
      if (stop.stop_requested()) return handler.handleStopped();
      auto attributes = (*client)->Stat(match);
      if (!attributes || attributes->isDirectory) continue;
      std::string name = BaseName(match);
      if (name.empty() || name == "." || name == "..") continue;
      names.push_back(std::move(name));
    }
    files_.logger().Infof("SFTP directory listing completed. %d files found.",
                          static_cast<int64_t>(names.size()));
    handler.handleListed(std::move(names));
  }

  FetchContext& files_;
  const sftp::SftpConnPool& pool_;
};

}  // namespace

std::unique_ptr<RemoteFileFetcher> NewSftpFetcher(FetchContext& files,
                                                  const sftp::SftpConnPool& pool) {
  return std::make_unique<SftpFetcher>(files, pool);
}

std::unique_ptr<RemoteDirectoryLister> NewSftpLister(FetchContext& files,
                                                     const sftp::SftpConnPool& pool) {
  return std::make_unique<SftpLister>(files, pool);
}

}  // namespace tarnwick::remote
