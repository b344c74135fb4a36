#include "encoding/value_writer.h"

#include <cassert>

#include "encoding/wire.h"

namespace tarnwick::encoding {

namespace {

// Field numbers of a definition record. A record is written as, for each
// field present, the difference to the previous field number (starting at
// -1) and the value, then a 0.
constexpr int kListDefinitionField = 1;
constexpr int kSelfEncodedDefinitionField = 4;

void AppendFieldDelta(std::string& out, int previous, int field) {
  AppendUint(out, field - previous);
}

// The common part of every definition: { 0: name, 1: id }. An empty name is
// left out, as empty values always are inside definitions.
void AppendCommonPart(std::string& out, std::string_view name, int64_t id) {
  int previous = -1;
  if (!name.empty()) {
    AppendFieldDelta(out, previous, 0);
    AppendCounted(out, name);
    previous = 0;
  }
  AppendFieldDelta(out, previous, 1);
  AppendInt(out, id);
  out.push_back(0);
}

}  // namespace

ValueType ValueType::SelfEncoded(std::string name, std::vector<ValueType> contains) {
  return ValueType(Kind::kSelfEncoded, std::move(name), std::move(contains));
}

ValueType ValueType::ListOfStrings() { return ValueType(Kind::kStringList, "", {}); }

ValueType ValueType::ListOf(ValueType element) {
  assert(element.IsSelfEncoded());
  std::vector<ValueType> children;
  children.push_back(std::move(element));
  return ValueType(Kind::kList, "", std::move(children));
}

const ValueType& ValueType::Time() {
  static const ValueType* const time = new ValueType(SelfEncoded("Time"));
  return *time;
}

std::string ValueType::key() const {
  switch (kind_) {
    case Kind::kSelfEncoded:
      return "s:" + name_;
    case Kind::kStringList:
      return "l:text";
    case Kind::kList:
      return "l:" + children_[0].key();
  }
  return "";
}

void ValueWriter::WriteBool(bool value) {
  beginValue(kBoolTypeId);
  AppendUint(body_, value ? 1 : 0);
  endMessage();
}

void ValueWriter::WriteInt(int64_t value) {
  beginValue(kIntTypeId);
  AppendInt(body_, value);
  endMessage();
}

void ValueWriter::WriteUint(uint64_t value) {
  beginValue(kUintTypeId);
  AppendUint(body_, value);
  endMessage();
}

void ValueWriter::WriteString(std::string_view text) {
  beginValue(kStringTypeId);
  AppendCounted(body_, text);
  endMessage();
}

void ValueWriter::WriteBytes(std::string_view bytes) {
  beginValue(kBytesTypeId);
  AppendCounted(body_, bytes);
  endMessage();
}

void ValueWriter::WriteSelfEncoded(const ValueType& type, std::string_view payload) {
  assert(type.IsSelfEncoded());
  const int64_t id = define(type);
  beginValue(id);
  AppendCounted(body_, payload);
  endMessage();
}

Result<void> ValueWriter::WriteTime(const Time& time) {
  auto bytes = EncodeTime(time);
  if (!bytes) return Fail(bytes.error());
  WriteSelfEncoded(ValueType::Time(), *bytes);
  return Ok();
}

void ValueWriter::WriteStrings(std::span<const std::string> texts) {
  const int64_t id = define(ValueType::ListOfStrings());
  beginValue(id);
  AppendUint(body_, texts.size());
  for (const std::string& text : texts) AppendCounted(body_, text);
  endMessage();
}

void ValueWriter::WriteList(const ValueType& elementType, std::span<const std::string> payloads) {
  const int64_t id = define(ValueType::ListOf(elementType));
  beginValue(id);
  AppendUint(body_, payloads.size());
  for (const std::string& payload : payloads) AppendCounted(body_, payload);
  endMessage();
}

void ValueWriter::Define(const ValueType& type) { define(type); }

// Gives the type an id on first sight and writes its definition, then those
// of the types it refers to. A list's element gets its id before the list is
// written (the list names it) but is defined after it, which readers allow.
int64_t ValueWriter::define(const ValueType& type) {
  const std::string key = type.key();
  auto found = ids_.find(key);
  if (found != ids_.end() && found->second > 0) return found->second;
  int64_t id;
  if (found != ids_.end()) {
    id = -found->second;  // reserved as an element, not yet written
  } else {
    id = nextId_++;
  }
  ids_[key] = id;

  body_.clear();
  AppendInt(body_, -id);
  switch (type.kind_) {
    case ValueType::Kind::kSelfEncoded:
      AppendFieldDelta(body_, -1, kSelfEncodedDefinitionField);
      AppendFieldDelta(body_, -1, 0);
      AppendCommonPart(body_, type.name_, id);
      body_.push_back(0);  // end of the self-encoded definition
      break;
    case ValueType::Kind::kStringList:
    case ValueType::Kind::kList: {
      int64_t elementId = kStringTypeId;
      if (type.kind_ == ValueType::Kind::kList) {
        const std::string elementKey = type.children_[0].key();
        auto element = ids_.find(elementKey);
        if (element == ids_.end()) {
          elementId = nextId_++;
          ids_[elementKey] = -elementId;
        } else {
          elementId = element->second > 0 ? element->second : -element->second;
        }
      }
      AppendFieldDelta(body_, -1, kListDefinitionField);
      AppendFieldDelta(body_, -1, 0);
      AppendCommonPart(body_, "", id);
      AppendFieldDelta(body_, 0, 1);
      AppendInt(body_, elementId);
      body_.push_back(0);  // end of the list definition
      break;
    }
  }
  body_.push_back(0);  // end of the definition record
  endMessage();

  if (type.kind_ != ValueType::Kind::kStringList) {
    for (const ValueType& child : type.children_) define(child);
  }
  return id;
}

void ValueWriter::beginValue(int64_t typeId) {
  body_.clear();
  AppendInt(body_, typeId);
  body_.push_back(0);  // the value stands alone (no enclosing record)
}

void ValueWriter::endMessage() {
  AppendCounted(out_, body_);
  body_.clear();
}

}  // namespace tarnwick::encoding
