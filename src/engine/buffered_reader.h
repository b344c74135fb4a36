// A small block cache that turns the engine's one-byte reads at arbitrary
// offsets into reads of whole blocks (4096 bytes unless told otherwise).
// Two flavours: the forward reader's blocks start at the requested offset,
// the backward reader's blocks end at it, so that a walk in either
// direction misses once per block and not on every byte. At most ten blocks are kept, oldest
// dropped first, which bounds one request's cache to ten blocks per flavour.
//
// A reader lives for one request over one VirtualFile (which it borrows) and
// is used by one task; no block outlives the request, so a growing file is
// never served stale bytes across requests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/virtual_file.h"

namespace tarnwick::engine {

// The error of a read that ends before the bytes asked for.
Error EndOfFile();

struct BufferedBlock {
  int64_t start = 0;  // offset of the first byte held
  int64_t end = -1;   // offset of the last byte held, inclusive
  std::vector<char> data;

  bool Covers(int64_t offset, size_t n) const {
    return start <= offset && offset + static_cast<int64_t>(n) - 1 <= end;
  }
  // Copies the whole request when the block covers it; else end of file.
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) const;
};

class BufferedReader {
 public:
  static constexpr size_t kBlockSize = kDefaultBlockSize;
  static constexpr size_t kMaxBlocks = 10;  // bounds a request's memory

  BufferedReader(VirtualFile& source, bool forwardRead, size_t blockSize = kBlockSize)
      : source_(source), forwardRead_(forwardRead), blockSize_(std::max<size_t>(blockSize, 1)) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Exactly buffer.size() bytes from offset, or an error (the source's, or
  // end of file); never a partial buffer. A source read that gives no bytes
  // and no error gives 0 and no error.
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset);
  // The cache lookup alone: the oldest block covering the request answers.
  // Returns the bytes copied, 0 on a miss.
  size_t readAtFromBuffers(std::span<char> buffer, int64_t offset) const;

  // The bytes the cache holds around offset in this reader's direction,
  // loading a block exactly as a one-byte ReadAt would: for the forward
  // flavour from offset to the end of the covering block, for the backward
  // flavour from the start of the covering block to offset (inclusive).
  // Lets the paging code scan whole blocks instead of single bytes. Errors
  // are those of a one-byte read; a source that gives nothing and no error
  // gives "Could not read byte from file". The view is valid until the next
  // call on this reader.
  Result<std::string_view> Window(int64_t offset);

  // How many times the source was read, for tests of the cache contract.
  size_t SourceReads() const { return sourceReads_; }
  const std::deque<BufferedBlock>& Blocks() const { return buffers_; }

 private:
  // Loads the block for a miss of n bytes at offset; nullptr with no error
  // when the source gave nothing and no error.
  Result<const BufferedBlock*> load(int64_t offset, size_t n);

  VirtualFile& source_;
  bool forwardRead_;
  size_t blockSize_;
  std::deque<BufferedBlock> buffers_;  // oldest first
  size_t sourceReads_ = 0;
};

inline BufferedReader newBufferedReader(VirtualFile& source) {
  return BufferedReader(source, true);
}
inline BufferedReader newBufferedBackwardReader(VirtualFile& source) {
  return BufferedReader(source, false);
}

}  // namespace tarnwick::engine
