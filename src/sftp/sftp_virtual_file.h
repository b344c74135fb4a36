// SftpVirtualFile: the engine's VirtualFile over a log that stays on an SSH
// server and is read in place through a pooled connection. Paging, search,
// text detection and the follower run over it unchanged.
//
// OpenFile takes a connection from the pool (reusing an idle one costs one
// request); Close hands it back. Without a connection every operation
// but Name fails with "File not open: %s"; the follower relies on this to
// take a connection again when it next asks for the size.
//
// Like every virtual file it is used by one task at a time.
#pragma once

#include <memory>
#include <string>

#include "engine/virtual_file.h"
#include "sftp/sftp_conn_pool.h"
#include "sources/log_descriptor.h"

namespace tarnwick::sftp {

class SftpVirtualFile final : public engine::VirtualFile {
 public:
  // filePath is the path on the server; the descriptor's server, port,
  // user and password make the connection. The pool is borrowed and must
  // outlive the file. Touches nothing on the server.
  SftpVirtualFile(std::string filePath, sources::LogDescriptor desc, SftpConnPool& connPool);
  // Hands back a connection still held.
  ~SftpVirtualFile() override;

  // Hands the connection back to the pool; always succeeds.
  Result<void> Close() override;
  // The size of the open remote file, asked of the server.
  Result<int64_t> FileSize() override;
  const std::string& Name() const override { return filePath_; }
  // Hands back a connection still held, then takes one from the pool; the
  // pool's error (connect, login, host key, open) is returned as it is.
  Result<void> OpenFile() override;
  Result<size_t> Read(std::span<char> buffer) override;
  // One read request (pipelined for large buffers); fewer bytes than asked
  // near the end of the file.
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) override;
  Result<int64_t> Seek(int64_t offset, engine::Whence whence) override;

 private:
  Error notOpen() const;

  std::string filePath_;
  sources::LogDescriptor desc_;
  std::unique_ptr<SftpConnection> conn_;  // null when not open
  SftpConnPool& connPool_;
};

}  // namespace tarnwick::sftp
