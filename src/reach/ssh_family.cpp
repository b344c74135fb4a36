/*
 * Reads files on SSH servers in place through a borrowed connection pool and leaves the copies
 * that exports need to the RemoteCopies base. File and Open both build an SftpVirtualFile on the
 * same pool, but Open first checks that the path belongs to the source and then opens it, so its
 * caller gets either a ready file or the error. PoolUpkeep ties the pool's release task and its
 * closing to Upkeep's Start and Stop.
 */
#include "reach/ssh_family.h"

#include "reach/remote_copies.h"
#include "sftp/sftp_virtual_file.h"

namespace tarnwick::reach {

namespace {

class SshFamily : public RemoteCopies {
 public:
  SshFamily(sftp::SftpConnPool& pool, remote::Files& cache) : RemoteCopies(cache), pool_(pool) {}

  Abilities What() const override {
    return Abilities{.read = ReadWay::kInPlace, .follow = true, .exportWay = ExportWay::kFromCopy};
  }

  std::unique_ptr<engine::VirtualFile> File(const sources::LogDescriptor& descriptor,
                                            const std::string& path) override {
    return std::make_unique<sftp::SftpVirtualFile>(path, descriptor, pool_);
  }

  Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view file) override {
    // Without a value the path is not one of descriptor's, and no connection is tried. From here
    // on the owned string is used, since file is only a view.
    std::optional<std::string> owned = Owned(descriptor, file);
    if (!owned) return Fail(NotOfThisSource());
    auto remoteFile = std::make_unique<sftp::SftpVirtualFile>(*owned, descriptor, pool_);
    if (Result<void> open = remoteFile->OpenFile(); !open) return Fail(open.error());
    return Opened{std::move(remoteFile), *owned, What(), std::nullopt};
  }

 private:
  sftp::SftpConnPool& pool_;
};

// Closing a released connection waits for its server: on the worker pool,
// not a network thread.
class PoolUpkeep : public Upkeep {
 public:
  explicit PoolUpkeep(sftp::SftpConnPool& pool) : pool_(pool) {}
  void Start(boost::asio::any_io_executor timers, boost::asio::any_io_executor blocking) override {
    pool_.StartReleaseTask(std::move(timers), std::move(blocking));
  }
  void Stop() override { pool_.Close(); }

 private:
  sftp::SftpConnPool& pool_;
};

}  // namespace

std::shared_ptr<Upkeep> NewPoolUpkeep(sftp::SftpConnPool& pool) {
  return std::make_shared<PoolUpkeep>(pool);
}

std::shared_ptr<Family> NewSshFamily(sftp::SftpConnPool& pool, remote::Files& cache) {
  return std::make_shared<SshFamily>(pool, cache);
}

}  // namespace tarnwick::reach
