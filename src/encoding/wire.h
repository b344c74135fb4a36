// The primitives a value stream is made of: unsigned and signed integers in
// their variable-length form, and counted byte strings. ValueWriter and
// ValueReader build messages from these; record codecs use those two and
// need nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::encoding {

// Appends an unsigned integer: one byte below 128, else a byte holding the
// negated byte count (0xFF for one byte ... 0xF8 for eight) followed by the
// value big-endian without leading zero bytes.
void AppendUint(std::string& out, uint64_t value);

// Appends a signed integer: v >= 0 as 2v, v < 0 as 2(-v-1)+1, then as above.
void AppendInt(std::string& out, int64_t value);

// Appends an unsigned byte count followed by the bytes.
void AppendCounted(std::string& out, std::string_view bytes);

// Reads primitives from a bounded byte range (one message, or a whole
// stream). Nothing is read past the range's end: every failure is an Error
// of kind kCorrupt and leaves the position where it was. Borrows the bytes.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  explicit WireReader(std::string&& data) = delete;  // would dangle

  Result<uint64_t> ReadUint();
  Result<int64_t> ReadInt();
  // A count of items that each take at least one byte, so a count larger
  // than what is left cannot be valid and is rejected before anybody
  // reserves memory for it.
  Result<uint64_t> ReadCount();
  // A byte count followed by that many bytes; returns a view of the bytes.
  Result<std::string_view> ReadCounted();
  // The next n bytes.
  Result<std::string_view> ReadRaw(uint64_t n);

  size_t Remaining() const { return data_.size() - pos_; }
  bool Empty() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The kCorrupt error every decoder of this module returns for bytes that
// cannot be a valid stream: "corrupted data: <what>".
Error CorruptError(std::string_view what);

}  // namespace tarnwick::encoding
