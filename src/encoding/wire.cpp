/*
 * Encodes and decodes the integers and counted byte strings of a stream. The writers append to the
 * caller's string, with signed integers and counts both going through AppendUint. The readers come
 * down to ReadUint and ReadRaw, which check bounds first and move pos_ only on success; a method
 * that combines two steps puts pos_ back itself.
 */
#include "encoding/wire.h"

#include <bit>

#include "base/format.h"

namespace tarnwick::encoding {

namespace {

// Longest integer form: the length byte and eight value bytes.
constexpr size_t kMaxUintBytes = 8;

}  // namespace

void AppendUint(std::string& out, uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
    return;
  }
  // Zero never gets here, so this is 1 to 8. For 1714, 53 leading zero bits give 8 - 6 = 2 bytes:
  // FE 06 B2.
  const int bytes = 8 - std::countl_zero(value) / 8;
  out.push_back(static_cast<char>(256 - bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AppendInt(std::string& out, int64_t value) {
  // The complement keeps the encoding of small negative numbers short and
  // is defined for INT64_MIN, unlike a negation.
  const uint64_t bits = static_cast<uint64_t>(value);
  AppendUint(out, value < 0 ? (~bits << 1) | 1 : bits << 1);
}

void AppendCounted(std::string& out, std::string_view bytes) {
  AppendUint(out, bytes.size());
  out.append(bytes);
}

Error CorruptError(std::string_view what) {
  return Error(Format("corrupted data: %s", what), ErrorKind::kCorrupt);
}

Result<uint64_t> WireReader::ReadUint() {
  if (Empty()) return Fail(CorruptError("integer runs past the end of the message"));
  const auto first = static_cast<uint8_t>(data_[pos_]);
  if (first < 0x80) {
    ++pos_;
    return first;
  }
  // Lead bytes 0x80 to 0xF7 would mean 128 down to 9 value bytes, more than a uint64_t holds.
  const size_t bytes = 256 - first;
  if (bytes > kMaxUintBytes) {
    return Fail(CorruptError(Format("invalid integer length byte 0x%X", first)));
  }
  // Remaining() still counts the length byte, so it is at least 1 and the subtraction cannot wrap.
  if (bytes > Remaining() - 1)
    return Fail(CorruptError("integer runs past the end of the message"));
  uint64_t value = 0;
  for (size_t i = 1; i <= bytes; ++i) value = (value << 8) | static_cast<uint8_t>(data_[pos_ + i]);
  pos_ += bytes + 1;
  return value;
}

Result<int64_t> WireReader::ReadInt() {
  auto bits = ReadUint();
  if (!bits) return Fail(bits.error());
  const uint64_t magnitude = *bits >> 1;
  // Undoes AppendInt: 129 is odd with magnitude 64, and ~64 is -65.
  return static_cast<int64_t>((*bits & 1) ? ~magnitude : magnitude);
}

Result<uint64_t> WireReader::ReadCount() {
  const size_t start = pos_;
  auto count = ReadUint();
  if (!count) return count;
  if (*count > Remaining()) {
    // ReadUint has already moved past the count.
    pos_ = start;
    return Fail(CorruptError(Format("count %d runs past the end of the message", *count)));
  }
  return count;
}

Result<std::string_view> WireReader::ReadCounted() {
  const size_t start = pos_;
  auto count = ReadCount();
  if (!count) return Fail(count.error());
  auto bytes = ReadRaw(*count);
  if (!bytes) pos_ = start;
  return bytes;
}

Result<std::string_view> WireReader::ReadRaw(uint64_t n) {
  // Comparing with what is left avoids pos_ + n, which could wrap for a huge n.
  if (n > Remaining()) {
    return Fail(CorruptError(Format("count %d runs past the end of the message", n)));
  }
  std::string_view bytes = data_.substr(pos_, n);
  pos_ += n;
  return bytes;
}

}  // namespace tarnwick::encoding
