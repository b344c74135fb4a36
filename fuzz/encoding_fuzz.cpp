// Arbitrary bytes into every decoder of the stored value encoding, read the
// way each stored record is read: decoding must fail with an error or give
// values that encode and decode to themselves; it must never crash, read out
// of bounds or allocate more than the input's size suggests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/base58.h"
#include "encoding/binary_time.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"

namespace {

using namespace tarnwick::encoding;

void Check(bool condition) {
  if (!condition) std::abort();
}

// An outer stream holding one self-encoded record; the record's fields are
// read from its payload by readFields.
template <class F>
void ReadRecord(std::string_view bytes, F readFields) {
  ValueReader outer(bytes);
  auto payload = outer.ReadSelfEncoded();
  if (!payload) return;
  ValueReader inner(*payload);
  readFields(inner);
}

void ReadLogSource(ValueReader& r) {
  uint32_t id;
  uint8_t protocol;
  std::string path, server, user, password;
  int32_t port;
  bool isNew;
  (void)r.Read(id, protocol, path, server, port, user, password, isNew);
}

void ReadRecentFile(ValueReader& r) {
  uint32_t id;
  uint8_t protocol;
  std::string path;
  Time lastOpen;
  if (r.Read(id, protocol, path, lastOpen)) {
    auto bytes = EncodeTime(lastOpen);
    Check(bytes.has_value());
    auto again = DecodeTime(*bytes);
    Check(again.has_value() && again->SameInstant(lastOpen) &&
          again->OffsetSeconds() == lastOpen.OffsetSeconds());
  }
}

void ReadUser(ValueReader& r) {
  uint64_t id;
  std::string name, hash;
  Time updated;
  (void)r.Read(id, name, AsBytes(hash), updated);
}

void ReadPreferences(ValueReader& r) {
  if (!r.ReadUint<uint8_t>()) return;
  auto list = r.ReadSelfEncodedList();
  if (list) {
    for (std::string_view element : *list) {
      ValueReader recent(element);
      ReadRecentFile(recent);
    }
  }
  (void)r.ReadBool();
}

void ReadTextList(std::string_view bytes) {
  ValueReader reader(bytes);
  auto texts = reader.ReadStrings();
  if (!texts) return;
  ValueWriter writer;
  writer.WriteStrings(*texts);
  ValueReader again(writer.Bytes());
  auto back = again.ReadStrings();
  Check(back.has_value() && *back == *texts);
}

// Reads whatever kinds the input's first byte picks, until the stream ends.
void ReadMixed(std::string_view bytes) {
  if (bytes.empty()) return;
  const auto plan = static_cast<uint8_t>(bytes[0]);
  ValueReader reader(bytes.substr(1));
  for (int i = 0; i < 64 && !reader.AtEnd(); ++i) {
    switch ((plan >> (i % 4 * 2)) & 3) {
      case 0:
        if (!reader.ReadInt<int16_t>()) return;
        break;
      case 1:
        if (!reader.ReadString()) return;
        break;
      case 2:
        if (!reader.ReadTime()) return;
        break;
      default:
        if (!reader.ReadSelfEncodedList()) return;
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadRecord(bytes, ReadLogSource);
  ReadRecord(bytes, ReadUser);
  ReadRecord(bytes, ReadPreferences);
  {
    ValueReader recent(bytes);
    ReadRecentFile(recent);
  }
  ReadTextList(bytes);
  ReadMixed(bytes);

  if (auto time = DecodeTime(bytes)) {
    // Version 1 comes back byte for byte; a version 2 form may come back
    // shorter (a seconds part of 0) but means the same time.
    auto again = EncodeTime(*time);
    Check(again.has_value());
    Check(bytes[0] == 2 || *again == bytes);
    auto back = DecodeTime(*again);
    Check(back.has_value() && *back == *time);
  }
  if (auto decoded = DecodeBase58(bytes)) {
    Check(EncodeBase58(*decoded) == bytes);
  }
  return 0;
}
