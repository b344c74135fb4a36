/*
 * Turns a session into the bytes kept in the database and back. A record has two layers: an outer
 * value "sessionData" with the two times and, inside it, a value "Values" with the map. Encoding
 * works from the inside out, since each layer needs the finished bytes of the one below. Decoding
 * unwraps in the opposite order and hands the first error it meets to the caller.
 */
#include "sessions/session_data.h"

#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "encoding/wire.h"

namespace tarnwick::sessions {

namespace {

using encoding::ValueReader;
using encoding::ValueType;
using encoding::ValueWriter;

// Built on first use and never destroyed, so the reference stays valid even while other static
// objects are torn down at exit.
const ValueType& ValuesType() {
  static const ValueType* const type = new ValueType(ValueType::SelfEncoded("Values"));
  return *type;
}

// Lists the Values type as a nested one, so that its definition is written out with this type's
// own, ahead of the record's content.
const ValueType& SessionDataType() {
  static const ValueType* const type =
      new ValueType(ValueType::SelfEncoded("sessionData", {ValuesType()}));
  return *type;
}

// Each map entry is its key, the built-in type id of its value, then the
// value: a reader cannot ask a stream what comes next, so the kind is
// written down first.
std::string EncodeValues(const Values& values) {
  ValueWriter writer;
  // The decoder relies on this count to know where the entries stop. The map is ordered by key, so
  // equal values give equal bytes.
  writer.WriteUint(values.size());
  for (const auto& [key, value] : values) {
    writer.WriteString(key);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            writer.WriteUint(encoding::kBoolTypeId);
            writer.WriteBool(v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            writer.WriteUint(encoding::kIntTypeId);
            writer.WriteInt(v);
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            writer.WriteUint(encoding::kUintTypeId);
            writer.WriteUint(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            writer.WriteUint(encoding::kStringTypeId);
            writer.WriteString(v);
          } else {
            // Only Bytes is left here. A kind added to Value needs its own branch above and a case
            // in DecodeValue.
            writer.WriteUint(encoding::kBytesTypeId);
            writer.WriteBytes(v.data);
          }
        },
        value);
  }
  return writer.Take();
}

Result<Value> DecodeValue(ValueReader& reader) {
  // The kind decides which alternative of Value is built, so int64_t 1 and uint64_t 1 come back as
  // different values.
  auto kind = reader.ReadUint();
  if (!kind) return Fail(kind.error());
  switch (*kind) {
    case encoding::kBoolTypeId: {
      auto v = reader.ReadBool();
      if (!v) return Fail(v.error());
      return Value(*v);
    }
    case encoding::kIntTypeId: {
      auto v = reader.ReadInt();
      if (!v) return Fail(v.error());
      return Value(*v);
    }
    case encoding::kUintTypeId: {
      auto v = reader.ReadUint();
      if (!v) return Fail(v.error());
      return Value(*v);
    }
    case encoding::kStringTypeId: {
      auto v = reader.ReadString();
      if (!v) return Fail(v.error());
      return Value(std::move(*v));
    }
    case encoding::kBytesTypeId: {
      auto v = reader.ReadBytes();
      if (!v) return Fail(v.error());
      return Value(Bytes{std::move(*v)});
    }
    default:
      return Fail(encoding::CorruptError("unknown session value kind"));
  }
}

Result<Values> DecodeValues(std::string_view payload) {
  ValueReader reader(payload);
  auto count = reader.ReadUint();
  if (!count) return Fail(count.error());
  Values values;
  // Every entry takes bytes of the payload, so a lying count ends at the
  // payload's end, not in memory.
  for (uint64_t i = 0; i < *count; ++i) {
    auto key = reader.ReadString();
    if (!key) return Fail(key.error());
    auto value = DecodeValue(reader);
    if (!value) return Fail(value.error());
    // emplace keeps the first value of a repeated key and reports false; without this check a
    // second "k" would vanish unnoticed.
    if (!values.emplace(std::move(*key), std::move(*value)).second) {
      return Fail(encoding::CorruptError("repeated session value key"));
    }
  }
  // The loop catches a count that is too high; this catches one that is too low, such as 0 with an
  // entry after it.
  if (!reader.AtEnd()) return Fail(encoding::CorruptError("bytes after session values"));
  return values;
}

}  // namespace

Result<std::string> EncodeSessionData(const SessionData& data) {
  ValueWriter inner;
  inner.WriteInt(data.createdAt);
  inner.WriteInt(data.lastAccessAt);
  inner.WriteSelfEncoded(ValuesType(), EncodeValues(data.values));
  ValueWriter outer;
  outer.WriteSelfEncoded(SessionDataType(), inner.Bytes());
  return outer.Take();
}

Result<SessionData> DecodeSessionData(std::string_view stored) {
  ValueReader outer(stored);
  auto payload = outer.ReadSelfEncoded();
  if (!payload) return Fail(payload.error());
  if (!outer.AtEnd()) return Fail(encoding::CorruptError("bytes after session record"));
  ValueReader inner(*payload);
  SessionData data;
  // The times carry no names in the record, so this order must match the writes in
  // EncodeSessionData.
  if (auto ok = inner.Read(data.createdAt, data.lastAccessAt); !ok) return Fail(ok.error());
  auto values = inner.ReadSelfEncoded();
  if (!values) return Fail(values.error());
  auto decoded = DecodeValues(*values);
  if (!decoded) return Fail(decoded.error());
  data.values = std::move(*decoded);
  return data;
}

}  // namespace tarnwick::sessions
