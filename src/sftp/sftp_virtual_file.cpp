#include "sftp/sftp_virtual_file.h"

#include "base/format.h"

namespace tarnwick::sftp {

SftpVirtualFile::SftpVirtualFile(std::string filePath, sources::LogDescriptor desc,
                                 SftpConnPool& connPool)
    : filePath_(std::move(filePath)), desc_(std::move(desc)), connPool_(connPool) {}

SftpVirtualFile::~SftpVirtualFile() { (void)Close(); }

Error SftpVirtualFile::notOpen() const { return Errorf("File not open: %s", filePath_); }

Result<void> SftpVirtualFile::Close() {
  // The null test lets Close run twice, or the destructor run after it, without pooling anything
  // again.
  if (conn_ != nullptr) connPool_.addToPool(std::move(conn_));
  return Ok();
}

Result<void> SftpVirtualFile::OpenFile() {
  (void)Close();
  SftpParameters parameters{desc_.server, desc_.port, desc_.user, desc_.password, filePath_};
  Result<std::unique_ptr<SftpConnection>> connection = connPool_.GetConnection(parameters);
  // Close has already run, so a failed open leaves conn_ null and later reads report the file as
  // not open.
  if (!connection) return Fail(connection.error());
  conn_ = std::move(*connection);
  return Ok();
}

Result<int64_t> SftpVirtualFile::FileSize() {
  if (conn_ == nullptr || conn_->File() == nullptr) return Fail(notOpen());
  return conn_->File()->Size();
}

Result<size_t> SftpVirtualFile::Read(std::span<char> buffer) {
  if (conn_ == nullptr || conn_->File() == nullptr) return Fail(notOpen());
  return conn_->File()->Read(buffer);
}

Result<size_t> SftpVirtualFile::ReadAt(std::span<char> buffer, int64_t offset) {
  if (conn_ == nullptr || conn_->File() == nullptr) return Fail(notOpen());
  return conn_->File()->ReadAt(buffer, offset);
}

Result<int64_t> SftpVirtualFile::Seek(int64_t offset, engine::Whence whence) {
  if (conn_ == nullptr || conn_->File() == nullptr) return Fail(notOpen());
  SftpFile& file = *conn_->File();
  // Stays 0 unless whence is kCurrent or kEnd; in a 100-byte file, kEnd with offset -10 seeks to
  // 90.
  int64_t base = 0;
  if (whence == engine::Whence::kCurrent) {
    base = file.Tell();
  } else if (whence == engine::Whence::kEnd) {
    Result<int64_t> size = file.Size();
    if (!size) return Fail(size.error());
    base = *size;
  }
  return file.Seek(base + offset);
}

}  // namespace tarnwick::sftp
