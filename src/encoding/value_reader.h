// Reading value streams (see docs/value-encoding.md). Each Read* call
// consumes the definitions in front of the next value, then that value, and
// checks that the value has the kind asked for:
//
//   ValueReader reader(stored);
//   auto payload = reader.ReadSelfEncoded();       // outer stream
//   if (!payload) return Fail(...);
//   ValueReader inner(*payload);
//   if (auto ok = inner.Read(user.id, user.name, AsBytes(user.passHash), user.updated); !ok) ...
//
// Every failure is an Error: kind kEndOfFile when the stream ended before a
// value (nothing at all was left), kCorrupt for anything else. Bytes that
// cannot be valid — an integer length byte of 0x80 to 0xF7, a count running
// past its message, an integer wider than its target — are rejected before
// anything is allocated for them, so hostile input costs no more memory than
// its own size.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "encoding/binary_time.h"
#include "encoding/value_writer.h"
#include "encoding/wire.h"

namespace tarnwick::encoding {

// Not thread-safe. Borrows the stream: it must outlive the reader and every
// string_view the reader returns.
class ValueReader {
 public:
  explicit ValueReader(std::string_view stream) : stream_(stream) {}
  // A temporary would be gone before the first read.
  explicit ValueReader(std::string&& stream) = delete;
  explicit ValueReader(const char* stream) : ValueReader(std::string_view(stream)) {}

  Result<bool> ReadBool();
  // An unsigned integer (type 3) that fits in T.
  template <std::unsigned_integral T = uint64_t>
  requires(!std::is_same_v<T, bool>) Result<T> ReadUint() {
    auto value = readUint(std::numeric_limits<T>::digits);
    if (!value) return Fail(value.error());
    return static_cast<T>(*value);
  }
  // A signed integer (type 2) that fits in T.
  template <std::signed_integral T = int64_t>
  Result<T> ReadInt() {
    auto value = readInt(std::numeric_limits<T>::digits + 1);
    if (!value) return Fail(value.error());
    return static_cast<T>(*value);
  }
  Result<std::string> ReadString();
  Result<std::string> ReadBytes();
  // The payload of a self-encoded value (a view into the stream).
  Result<std::string_view> ReadSelfEncoded();
  // A self-encoded value holding the binary time form.
  Result<Time> ReadTime();
  Result<std::vector<std::string>> ReadStrings();
  // The payloads of a list of self-encoded values (views into the stream).
  Result<std::vector<std::string_view>> ReadSelfEncodedList();

  // Reads one value into each target by its C++ type, the counterpart of
  // ValueWriter::Write: bool, unsigned and signed integers and enums (range
  // checked), std::string as a text, AsBytes(std::string&), Time, and
  // std::vector<std::string> as a list of texts. Stops at the first failure.
  template <class... T>
  Result<void> Read(T&&... targets) {
    Result<void> result;
    (void)((result = readOne(targets)) && ...);
    return result;
  }

  // True when no bytes are left (not even definitions).
  bool AtEnd() const { return pos_ == stream_.size(); }

 private:
  enum class Want {
    kBool,
    kInt,
    kUint,
    kBytes,
    kString,
    kSelfEncoded,
    kStringList,
    kSelfEncodedList
  };
  struct Definition {
    bool isList = false;
    int64_t element = 0;  // list element type id, resolved when a value is read
  };

  Result<uint64_t> readUint(int bits);
  Result<int64_t> readInt(int bits);
  // Consumes definitions up to the next value message, checks its type and
  // returns a reader over the value's bytes (after the type id and the 0).
  Result<WireReader> nextValue(Want want);
  Result<void> readDefinition(int64_t id, WireReader& body);
  // A value must use its message's bytes exactly.
  static Result<void> expectEnd(const WireReader& value);

  template <class T>
  Result<void> readOne(T& target) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return assign(target, ReadBool());
    } else if constexpr (std::is_enum_v<U>) {
      using Underlying = std::underlying_type_t<U>;
      Underlying raw{};
      if (auto ok = readOne(raw); !ok) return ok;
      target = static_cast<U>(raw);
      return Ok();
    } else if constexpr (std::unsigned_integral<U>) {
      return assign(target, ReadUint<U>());
    } else if constexpr (std::signed_integral<U> && !std::is_same_v<U, char>) {
      return assign(target, ReadInt<U>());
    } else if constexpr (std::is_same_v<U, std::string>) {
      return assign(target, ReadString());
    } else if constexpr (std::is_same_v<U, BytesTarget>) {
      return assign(*target.bytes, ReadBytes());
    } else if constexpr (std::is_same_v<U, Time>) {
      return assign(target, ReadTime());
    } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
      return assign(target, ReadStrings());
    } else {
      static_assert(sizeof(U) == 0, "no value stream form for this type");
    }
  }

  template <class T, class V>
  static Result<void> assign(T& target, Result<V>&& value) {
    if (!value) return Fail(std::move(value).error());
    target = std::move(*value);
    return Ok();
  }

  std::string_view stream_;
  size_t pos_ = 0;
  std::map<int64_t, Definition> types_;  // defined in this stream so far
};

}  // namespace tarnwick::encoding
