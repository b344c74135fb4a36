/*
 * Serves reads from a short queue of blocks and goes to the source only on a miss. ReadAt and
 * Window both search buffers_ first and then call load, which places a block by direction, reads
 * it and appends it. Blocks may overlap, and the oldest one that covers the request answers.
 */
#include "engine/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::engine {

Error EndOfFile() { return Error("EOF", ErrorKind::kEndOfFile); }

Result<size_t> BufferedBlock::ReadAt(std::span<char> buffer, int64_t offset) const {
  if (!Covers(offset, buffer.size())) return Fail(EndOfFile());
  if (!buffer.empty()) std::memcpy(buffer.data(), data.data() + (offset - start), buffer.size());
  return buffer.size();
}

size_t BufferedReader::readAtFromBuffers(std::span<char> buffer, int64_t offset) const {
  for (const BufferedBlock& block : buffers_) {
    if (block.Covers(offset, buffer.size())) return *block.ReadAt(buffer, offset);
  }
  return 0;
}

Result<const BufferedBlock*> BufferedReader::load(int64_t offset, size_t n) {
  // A request larger than a block gets a block of its own size, so one load can satisfy it.
  size_t length = std::max(blockSize_, n);
  // A backward block ends with the last byte asked for: one byte at 9999 with 4096-byte blocks
  // starts at 9999 + 1 - 4096 = 5904. Near the start of the file it is clamped to 0 and reaches
  // past the request instead.
  int64_t blockStart =
      forwardRead_
          ? offset
          : std::max<int64_t>(0, offset + static_cast<int64_t>(n) - static_cast<int64_t>(length));
  // Reuse the storage of the block about to be dropped.
  std::vector<char> data;
  if (buffers_.size() >= kMaxBlocks) {
    data = std::move(buffers_.front().data);
    buffers_.pop_front();
  }
  data.resize(length);
  ++sourceReads_;
  Result<size_t> got = source_.ReadAt(data, blockStart);
  size_t m = got ? *got : 0;
  if (m == 0) {
    if (!got) return Fail(got.error());
    return nullptr;
  }
  // After a short read the block shrinks to the bytes received, so that end, and with it Covers,
  // never claims bytes that were not read.
  data.resize(std::min(m, length));
  BufferedBlock block;
  block.start = blockStart;
  block.end = blockStart + static_cast<int64_t>(data.size()) - 1;
  block.data = std::move(data);
  buffers_.push_back(std::move(block));
  return &buffers_.back();
}

Result<size_t> BufferedReader::ReadAt(std::span<char> buffer, int64_t offset) {
  // Zero means a miss except for an empty buffer, which returns here without touching the source.
  if (size_t n = readAtFromBuffers(buffer, offset); n > 0 || buffer.empty()) return n;
  Result<const BufferedBlock*> block = load(offset, buffer.size());
  if (!block) return Fail(block.error());
  if (*block == nullptr) return 0;
  // The block may still be too short for the request; the copy then fails with end of file.
  return (*block)->ReadAt(buffer, offset);
}

Result<std::string_view> BufferedReader::Window(int64_t offset) {
  const BufferedBlock* hit = nullptr;
  for (const BufferedBlock& block : buffers_) {
    if (block.Covers(offset, 1)) {
      hit = &block;
      break;
    }
  }
  if (hit == nullptr) {
    if (offset < 0) return Fail(EndOfFile());
    Result<const BufferedBlock*> block = load(offset, 1);
    if (!block) return Fail(block.error());
    if (*block == nullptr)
      return Fail(Error("Could not read byte from file", ErrorKind::kEndOfFile));
    // A backward load past the end can still return bytes: offset 10000 in a 10000-byte file loads
    // 5905 to 9999, which lacks the byte asked for.
    if (!(*block)->Covers(offset, 1)) return Fail(EndOfFile());
    hit = *block;
  }
  const char* base = hit->data.data();
  if (forwardRead_)
    return std::string_view(base + (offset - hit->start),
                            static_cast<size_t>(hit->end - offset + 1));
  return std::string_view(base, static_cast<size_t>(offset - hit->start + 1));
}

}  // namespace tarnwick::engine
