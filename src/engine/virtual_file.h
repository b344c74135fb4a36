// A random-access log file. The engine never streams a log from its start:
// every algorithm asks for bytes at arbitrary offsets of a file that may be
// gigabytes long and still growing, so a log is reached through this small
// interface. LocalVirtualFile reads the local file system; a file read in
// place over SFTP implements the same interface.
//
// A virtual file is made for one request (one page read, one text check) or
// for one follower and used by one task at a time: no operation is
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace tarnwick::engine {

// The block a cache reads at a time unless the file knows better: one page
// of the OS cache, one SFTP request.
inline constexpr size_t kDefaultBlockSize = 4096;

// Where a Seek offset counts from.
enum class Whence { kStart, kCurrent, kEnd };

class VirtualFile {
 public:
  VirtualFile() = default;
  VirtualFile(const VirtualFile&) = delete;
  VirtualFile& operator=(const VirtualFile&) = delete;
  virtual ~VirtualFile() = default;

  // Releases what OpenFile acquired; success when nothing is held.
  virtual Result<void> Close() = 0;
  // Current size of the file in bytes. Works whether or not the file is
  // open where the implementation can ask by name.
  virtual Result<int64_t> FileSize() = 0;
  // The size the file had when OpenFile acquired it, where opening learned
  // it anyway; else the current size. A page's first walk starts from it,
  // saving a system call where the open already made one.
  virtual Result<int64_t> OpenedSize() { return FileSize(); }
  // The bytes a block cache reads at a time: about what one byte costs to
  // fetch. One SFTP request by default; a local file overrides it.
  virtual size_t BlockSize() const { return kDefaultBlockSize; }
  // The path the virtual file was made for.
  virtual const std::string& Name() const = 0;
  // Acquires the file for reading; a handle already held is released first.
  virtual Result<void> OpenFile() = 0;
  // Reads at the current position; 0 bytes at the end of the file.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // Reads at an absolute offset; fewer bytes than asked near the end, 0 at
  // or past it. Does not move the current position.
  virtual Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) = 0;
  // Moves the current position; returns the new one.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

}  // namespace tarnwick::engine
