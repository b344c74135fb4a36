#include "encoding/value_reader.h"

#include "base/format.h"

namespace tarnwick::encoding {

namespace {

// Type ids travel as 32-bit numbers; anything wider is not a valid id, and
// rejecting it also keeps the negation of a definition id from overflowing.
constexpr int64_t kMaxTypeId = std::numeric_limits<int32_t>::max();

// Fields of a definition record.
constexpr uint64_t kDefinitionFields = 7;  // 0 array ... 6 text self-encoded
constexpr int kArrayField = 0;
constexpr int kListField = 1;
constexpr int kStructField = 2;
constexpr int kMapField = 3;
constexpr int kSelfEncodedField = 4;
constexpr int kBinarySelfEncodedField = 5;
constexpr int kTextSelfEncodedField = 6;

std::string_view WantName(int want) {
  static constexpr std::string_view kNames[] = {
      "boolean", "signed integer",     "unsigned integer", "byte string",
      "text",    "self-encoded value", "list of texts",    "list of self-encoded values"};
  return kNames[want];
}

// Walks a delta-coded record of fieldCount fields: calls onField(number)
// for every field present, which must consume the field's value.
template <class F>
Result<void> WalkRecord(WireReader& in, uint64_t fieldCount, F onField) {
  uint64_t next = 0;  // the lowest field number the next delta may reach
  for (;;) {
    auto delta = in.ReadUint();
    if (!delta) return Fail(delta.error());
    // A zero delta ends the record, so a record with no fields is a single zero. Nested records
    // have a zero of their own.
    if (*delta == 0) return Ok();
    // next + delta - 1 is the field number; compare without overflow.
    if (*delta > fieldCount - next) return Fail(CorruptError("field number out of range"));
    // With next at 0, a delta of 2 means field 1; a delta of 1 after that means field 2. The check
    // above keeps next at or below fieldCount, so its subtraction cannot wrap.
    const uint64_t field = next + *delta - 1;
    if (auto ok = onField(static_cast<int>(field)); !ok) return ok;
    // Going past the field just read makes field numbers strictly increase, so no field can occur
    // twice in a record.
    next = field + 1;
  }
}

// The common part { 0: name, 1: id }. The id it carries is not used: files
// in the field hold ids here that differ from their message's id, and the
// message's id is the one values refer to.
Result<void> SkipCommonPart(WireReader& in) {
  // Both fields are still decoded, because that is the only way to find where the record ends.
  return WalkRecord(in, 2, [&](int field) -> Result<void> {
    if (field == 0) {
      auto name = in.ReadCounted();
      if (!name) return Fail(name.error());
      return Ok();
    }
    auto id = in.ReadInt();
    if (!id) return Fail(id.error());
    return Ok();
  });
}

}  // namespace

Result<void> ValueReader::readDefinition(int64_t id, WireReader& body) {
  if (id < kFirstDefinedTypeId)
    return Fail(CorruptError(Format("definition of reserved type id %d", id)));
  if (types_.contains(id)) return Fail(CorruptError(Format("type id %d defined twice", id)));
  Definition definition;
  int kinds = 0;
  auto result = WalkRecord(body, kDefinitionFields, [&](int field) -> Result<void> {
    ++kinds;
    switch (field) {
      case kListField:
        definition.isList = true;
        return WalkRecord(body, 2, [&](int listField) -> Result<void> {
          if (listField == 0) return SkipCommonPart(body);
          auto element = body.ReadInt();
          if (!element) return Fail(element.error());
          definition.element = *element;
          return Ok();
        });
      case kSelfEncodedField:
      case kBinarySelfEncodedField:
      case kTextSelfEncodedField:
        // The three self-encoded kinds carry their values alike.
        return WalkRecord(body, 1, [&](int) { return SkipCommonPart(body); });
      case kArrayField:
      case kStructField:
      case kMapField:
      default:
        return Fail(CorruptError(Format("unsupported kind of type definition %d", field)));
    }
  });
  if (!result) return result;
  if (kinds != 1) return Fail(CorruptError(Format("type definition %d has %d kinds", id, kinds)));
  if (auto ok = expectEnd(body); !ok) return ok;
  types_[id] = definition;
  return Ok();
}

Result<void> ValueReader::expectEnd(const WireReader& value) {
  if (!value.Empty()) return Fail(CorruptError("extra bytes after a value"));
  return Ok();
}

Result<WireReader> ValueReader::nextValue(Want want) {
  bool sawDefinition = false;
  for (;;) {
    if (pos_ == stream_.size()) {
      if (sawDefinition) return Fail(Error("unexpected end of data", ErrorKind::kCorrupt));
      return Fail(Error("end of data", ErrorKind::kEndOfFile));
    }
    WireReader rest(stream_.substr(pos_));
    auto message = rest.ReadCounted();
    if (!message) return Fail(message.error());
    pos_ = stream_.size() - rest.Remaining();

    WireReader body(*message);
    auto id = body.ReadInt();
    if (!id) return Fail(id.error());
    if (*id == 0 || *id > kMaxTypeId || *id < -kMaxTypeId) {
      return Fail(CorruptError(Format("invalid type id %d", *id)));
    }
    if (*id < 0) {
      if (auto ok = readDefinition(-*id, body); !ok) return Fail(ok.error());
      sawDefinition = true;
      continue;
    }

    auto standalone = body.ReadUint();
    if (!standalone) return Fail(standalone.error());
    if (*standalone != 0) return Fail(CorruptError("value does not stand alone"));

    const auto mismatch = [&] {
      return Error(Format("type mismatch: expected %s, found type id %d",
                          WantName(static_cast<int>(want)), *id),
                   ErrorKind::kCorrupt);
    };
    switch (want) {
      case Want::kBool:
        if (*id != kBoolTypeId) return Fail(mismatch());
        break;
      case Want::kInt:
        if (*id != kIntTypeId) return Fail(mismatch());
        break;
      case Want::kUint:
        if (*id != kUintTypeId) return Fail(mismatch());
        break;
      case Want::kBytes:
        if (*id != kBytesTypeId) return Fail(mismatch());
        break;
      case Want::kString:
        if (*id != kStringTypeId) return Fail(mismatch());
        break;
      case Want::kSelfEncoded: {
        auto type = types_.find(*id);
        if (type == types_.end() || type->second.isList) return Fail(mismatch());
        break;
      }
      case Want::kStringList:
      case Want::kSelfEncodedList: {
        auto type = types_.find(*id);
        if (type == types_.end() || !type->second.isList) return Fail(mismatch());
        // The element may have been defined after the list: look it up now.
        const int64_t element = type->second.element;
        bool fits;
        if (want == Want::kStringList) {
          fits = element == kStringTypeId;
        } else {
          auto elementType = types_.find(element);
          fits = elementType != types_.end() && !elementType->second.isList;
        }
        if (!fits) return Fail(mismatch());
        break;
      }
    }
    return body;
  }
}

Result<uint64_t> ValueReader::readUint(int bits) {
  auto value = nextValue(Want::kUint);
  if (!value) return Fail(value.error());
  auto number = value->ReadUint();
  if (!number) return Fail(number.error());
  // Shifting a 64-bit number by 64 is undefined, hence the test of bits first. For 8 bits, 255 >>
  // 8 is 0 and passes, while 256 >> 8 is 1 and is refused.
  if (bits < 64 && *number >> bits != 0) {
    return Fail(Error(Format("value out of range: %d does not fit in %d bits", *number, bits),
                      ErrorKind::kCorrupt));
  }
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return number;
}

Result<int64_t> ValueReader::readInt(int bits) {
  auto value = nextValue(Want::kInt);
  if (!value) return Fail(value.error());
  auto number = value->ReadInt();
  if (!number) return Fail(number.error());
  if (bits < 64) {
    // For 8 bits the limit is 128, which allows -128 to 127. At 64 bits every number fits, and the
    // limit itself could not be represented.
    const int64_t limit = int64_t{1} << (bits - 1);
    if (*number < -limit || *number >= limit) {
      return Fail(Error(Format("value out of range: %d does not fit in %d bits", *number, bits),
                        ErrorKind::kCorrupt));
    }
  }
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return number;
}

Result<bool> ValueReader::ReadBool() {
  auto value = nextValue(Want::kBool);
  if (!value) return Fail(value.error());
  auto number = value->ReadUint();
  if (!number) return Fail(number.error());
  if (*number > 1) {
    return Fail(
        Error(Format("value out of range: %d is not a boolean", *number), ErrorKind::kCorrupt));
  }
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return *number == 1;
}

Result<std::string> ValueReader::ReadString() {
  auto value = nextValue(Want::kString);
  if (!value) return Fail(value.error());
  auto text = value->ReadCounted();
  if (!text) return Fail(text.error());
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return std::string(*text);
}

// Laid out like a text but under a different type id, so neither reader accepts the other's
// values.
Result<std::string> ValueReader::ReadBytes() {
  auto value = nextValue(Want::kBytes);
  if (!value) return Fail(value.error());
  auto bytes = value->ReadCounted();
  if (!bytes) return Fail(bytes.error());
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return std::string(*bytes);
}

// The payload is returned as a view, not a copy, so it must not be used after the stream's bytes
// are gone.
Result<std::string_view> ValueReader::ReadSelfEncoded() {
  auto value = nextValue(Want::kSelfEncoded);
  if (!value) return Fail(value.error());
  auto payload = value->ReadCounted();
  if (!payload) return Fail(payload.error());
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return payload;
}

Result<Time> ValueReader::ReadTime() {
  auto payload = ReadSelfEncoded();
  if (!payload) return Fail(payload.error());
  // The payload is opaque at this level; DecodeTime checks its version and length. If it fails,
  // the value has already been consumed.
  return DecodeTime(*payload);
}

Result<std::vector<std::string>> ValueReader::ReadStrings() {
  auto value = nextValue(Want::kStringList);
  if (!value) return Fail(value.error());
  auto count = value->ReadCount();
  if (!count) return Fail(count.error());
  std::vector<std::string> texts;
  texts.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    // Elements carry a length and their bytes but no type id, so the check of the list's element
    // type in nextValue is the only one they get.
    auto text = value->ReadCounted();
    if (!text) return Fail(text.error());
    texts.emplace_back(*text);
  }
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return texts;
}

// Reads the same layout as ReadStrings but keeps views into the stream instead of copies, so the
// stream's bytes must outlive the result.
Result<std::vector<std::string_view>> ValueReader::ReadSelfEncodedList() {
  auto value = nextValue(Want::kSelfEncodedList);
  if (!value) return Fail(value.error());
  auto count = value->ReadCount();
  if (!count) return Fail(count.error());
  std::vector<std::string_view> payloads;
  payloads.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    auto payload = value->ReadCounted();
    if (!payload) return Fail(payload.error());
    payloads.push_back(*payload);
  }
  if (auto ok = expectEnd(*value); !ok) return Fail(ok.error());
  return payloads;
}

}  // namespace tarnwick::encoding
