// Writing value streams: the self-describing message sequences that every
// stored record is made of (see docs/value-encoding.md).
//
// A record codec writes its fields into one writer (the inner stream), then
// wraps the bytes as one self-encoded value of its record type in a second
// writer (the outer stream):
//
//   ValueWriter inner;
//   if (auto ok = inner.Write(user.id, user.name, AsBytes(user.passHash), user.updated); !ok) ...
//   ValueWriter outer;
//   outer.WriteSelfEncoded(kUserType, inner.Bytes());
//   std::string stored = outer.Take();
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "encoding/binary_time.h"

namespace tarnwick::encoding {

// Built-in type ids; they are never defined in a stream.
inline constexpr int64_t kBoolTypeId = 1;
inline constexpr int64_t kIntTypeId = 2;
inline constexpr int64_t kUintTypeId = 3;
inline constexpr int64_t kBytesTypeId = 5;
inline constexpr int64_t kStringTypeId = 6;
// Ids below this one are built-in or reserved.
inline constexpr int64_t kFirstDefinedTypeId = 65;

// A type that a stream defines before its first value: a self-encoded type
// (a named byte payload: a record's inner stream, a time) or a list. Types
// are known by shape: a self-encoded type by its name, a list by its
// element, so two types with equal shape share one definition in a stream.
//
// A self-encoded type lists the defined types its payload contains; a stream
// defines those right after it even when no value of theirs follows, as
// readers of our files expect.
class ValueType {
 public:
  static ValueType SelfEncoded(std::string name, std::vector<ValueType> contains = {});
  static ValueType ListOfStrings();
  // REQUIRES: element is self-encoded.
  static ValueType ListOf(ValueType element);
  // The self-encoded type "Time" whose payload is the binary time form.
  static const ValueType& Time();

  bool IsSelfEncoded() const { return kind_ == Kind::kSelfEncoded; }
  const std::string& Name() const { return name_; }

 private:
  friend class ValueWriter;
  enum class Kind { kSelfEncoded, kStringList, kList };

  ValueType(Kind kind, std::string name, std::vector<ValueType> children)
      : kind_(kind), name_(std::move(name)), children_(std::move(children)) {}
  // The shape that identifies the type within a stream.
  std::string key() const;

  Kind kind_;
  std::string name_;
  // kSelfEncoded: the contained types; kList: the element.
  std::vector<ValueType> children_;
};

// Marks a text as a byte string (built-in kind 5) for Write/Read; a plain
// std::string is written and read as a text (kind 6).
struct BytesView {
  std::string_view bytes;
};
struct BytesTarget {
  std::string* bytes;
};
inline BytesView AsBytes(const std::string& bytes) { return {bytes}; }
inline BytesView AsBytes(std::string_view bytes) { return {bytes}; }
inline BytesTarget AsBytes(std::string& bytes) { return {&bytes}; }

// Appends messages to a byte buffer. Each defined type gets the next free id
// from kFirstDefinedTypeId on and is defined once, before its first value.
// Not thread-safe; cheap to make, one per stream.
class ValueWriter {
 public:
  ValueWriter() = default;

  void WriteBool(bool value);
  void WriteInt(int64_t value);
  void WriteUint(uint64_t value);
  void WriteString(std::string_view text);
  void WriteBytes(std::string_view bytes);
  // REQUIRES: type.IsSelfEncoded().
  void WriteSelfEncoded(const ValueType& type, std::string_view payload);
  // A self-encoded "Time"; fails when the time has no binary form.
  Result<void> WriteTime(const Time& time);
  void WriteStrings(std::span<const std::string> texts);
  // A list of self-encoded values of elementType, given their payloads.
  // REQUIRES: elementType.IsSelfEncoded().
  void WriteList(const ValueType& elementType, std::span<const std::string> payloads);
  // Defines a type (and those it contains) without writing a value; does
  // nothing for types already defined in this stream.
  void Define(const ValueType& type);

  // Writes each value by its C++ type: bool, unsigned and signed integers
  // and enums, texts (anything convertible to std::string_view),
  // AsBytes(...), Time, and std::vector<std::string> as a list of texts.
  // Stops at the first failure (only a Time can fail).
  template <class... T>
  Result<void> Write(const T&... values) {
    Result<void> result;
    (void)((result = writeOne(values)) && ...);
    return result;
  }

  const std::string& Bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  int64_t define(const ValueType& type);
  // Starts a value message for type id: the message body is built in body_.
  void beginValue(int64_t typeId);
  void endMessage();

  template <class T>
  Result<void> writeOne(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      WriteBool(value);
    } else if constexpr (std::is_enum_v<T>) {
      return writeOne(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::unsigned_integral<T>) {
      WriteUint(value);
    } else if constexpr (std::signed_integral<T> && !std::is_same_v<T, char>) {
      WriteInt(value);
    } else if constexpr (std::is_same_v<T, BytesView>) {
      WriteBytes(value.bytes);
    } else if constexpr (std::is_same_v<T, BytesTarget>) {
      WriteBytes(*value.bytes);
    } else if constexpr (std::is_same_v<T, Time>) {
      return WriteTime(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      WriteStrings(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      WriteString(value);
    } else {
      static_assert(sizeof(T) == 0, "no value stream form for this type");
    }
    return Ok();
  }

  std::string out_;
  std::string body_;                    // the message being built
  std::map<std::string, int64_t> ids_;  // type shape -> id in this stream
  int64_t nextId_ = kFirstDefinedTypeId;
};

}  // namespace tarnwick::encoding
