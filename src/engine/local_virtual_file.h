// VirtualFile over a file of the local file system (also a remote log that
// the remote file cache has already downloaded).
#pragma once

#include <string>

#include "engine/virtual_file.h"

namespace tarnwick::engine {

class LocalVirtualFile final : public VirtualFile {
 public:
  explicit LocalVirtualFile(std::string filePath) : filePath_(std::move(filePath)) {}
  ~LocalVirtualFile() override;

  // Closes the handle if one is held and returns the close error; a second
  // Close does nothing.
  Result<void> Close() override;
  // The size of the open file; without an open handle, of the file at the
  // path.
  Result<int64_t> FileSize() override;
  // The size the open checked, without asking the system again.
  Result<int64_t> OpenedSize() override;
  // A system call costs more than copying a few pages of the OS cache, so
  // a page of a dashboard's lines comes in one read.
  size_t BlockSize() const override { return 16 * 1024; }
  const std::string& Name() const override { return filePath_; }
  // Opens read-only (no create, no write). POSIX opens never stop other
  // processes from writing or appending, which a followed log needs. Only
  // a regular file opens: a FIFO, a device or a folder gives an error of
  // kind kNotFound, without waiting for a writer.
  Result<void> OpenFile() override;
  // Without a handle these fail with "File was not open: %s".
  Result<size_t> Read(std::span<char> buffer) override;
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;

 private:
  Error notOpen() const;

  std::string filePath_;
  int fi_ = -1;             // the open descriptor, -1 when absent
  int64_t openedSize_ = 0;  // of fi_, when it was opened
};

}  // namespace tarnwick::engine
