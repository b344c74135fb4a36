#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/test_bytes.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "encoding/wire.h"

namespace tarnwick::encoding {
namespace {

// A log source as its codec writes it: the field kinds of the stored record.
enum class Protocol : uint8_t { kLocal = 0, kSsh = 3 };
// The C++ type of a field picks its message type: id and protocol go out as unsigned integers
// (type byte 06), port as a signed one (04). Changing a field's type here changes the expected
// bytes below.
struct Source {
  uint32_t id = 0;
  Protocol protocol = Protocol::kLocal;
  std::string path, server;
  int32_t port = 0;
  std::string user, password;
  bool isNew = false;
};

// Fields carry no names or numbers in the inner stream, so the order of this Write call is the
// format. DecodeSource has to list the same fields in the same order.
std::string EncodeSource(const Source& s) {
  ValueWriter inner;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so do not compile
  // in a function that returns a string.
  EXPECT_TRUE(inner.Write(s.id, s.protocol, s.path, s.server, s.port, s.user, s.password, s.isNew));
  ValueWriter outer;
  outer.WriteSelfEncoded(ValueType::SelfEncoded(""), inner.Bytes());
  return outer.Take();
}

Result<Source> DecodeSource(std::string_view stored) {
  ValueReader outer(stored);
  auto payload = outer.ReadSelfEncoded();
  if (!payload) return Fail(payload.error());
  ValueReader inner(*payload);
  Source s;
  if (auto ok = inner.Read(s.id, s.protocol, s.path, s.server, s.port, s.user, s.password, s.isNew);
      !ok) {
    return Fail(ok.error());
  }
  return s;
}

// The type ids of a stream's messages in order: negative for definitions.
std::vector<int64_t> MessageIds(std::string_view stream) {
  std::vector<int64_t> ids;
  WireReader reader(stream);
  while (!reader.Empty()) {
    auto message = reader.ReadCounted();
    // A broken length gives an empty list, which cannot match the non-empty lists the tests
    // expect. Likewise an unreadable id becomes 0, which the writer never assigns.
    if (!message) return {};
    WireReader body(*message);
    ids.push_back(body.ReadInt().value_or(0));
  }
  return ids;
}

// Each group is a length, a type id, a 0 and the value. Type ids are signed integers, stored
// doubled when not negative, so unsigned (3) shows as 06, text (6) as 0C and bool (1) as 02. The
// path message has length 0B: one byte of id, the 0, the count 08 and eight characters.
constexpr std::string_view kSourceInner =
    "03 06 00 01 . 03 06 00 00 . 0B 0C 00 08 43 3A 5C 61 2E 6C 6F 67 . 03 0C 00 00 . "
    "03 04 00 00 . 03 0C 00 00 . 03 0C 00 00 . 03 02 00 01";

TEST(ValueStreamTest, LogSourceExampleByteForByte) {
  Source source;
  source.id = 1;
  source.path = "C:\\a.log";
  source.isNew = true;
  const std::string stored = EncodeSource(source);
  const std::string inner = FromHex(kSourceInner);
  // The outer header below states this size as its last byte, 28 hex, and its message length 2C
  // (44) is those 40 bytes plus two for the id, one for the 0 and one for the count.
  ASSERT_EQ(inner.size(), 40u);
  // A negative id n is stored as -2n - 1, so -65 becomes 129 (FF 81) and marks a definition, while
  // 65 becomes 130 (FF 82). The 05 steps from field -1 to field 4, the self-encoded kind; 01
  // enters its common part, and 02 steps from -1 straight to the id because no name is written.
  // The three zeros close the common part, the kind and the record.
  EXPECT_EQ(Hex(stored), Hex(FromHex("0A FF 81 05 01 02 FF 82 00 00 00 2C FF 82 00 28") + inner));

  auto back = DecodeSource(stored);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->id, 1u);
  EXPECT_EQ(back->path, "C:\\a.log");
  EXPECT_TRUE(back->isNew);
  EXPECT_EQ(back->port, 0);
}

TEST(ValueStreamTest, ListOfTextsExampleByteForByte) {
  ValueWriter writer;
  writer.WriteStrings(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(Hex(writer.Bytes()),
            "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 08 FF 82 00 02 01 61 01 62");

  ValueReader reader(writer.Bytes());
  auto texts = reader.ReadStrings();
  ASSERT_TRUE(texts.has_value()) << texts.error().Message();
  EXPECT_EQ(*texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(reader.AtEnd());
}

TEST(ValueStreamTest, TimeDefinitionExampleByteForByte) {
  // Five types first, so that "Time" gets id 70 as in the example.
  ValueWriter writer;
  for (const char* name : {"A", "B", "C", "D", "E"}) writer.Define(ValueType::SelfEncoded(name));
  const size_t before = writer.Bytes().size();
  writer.Define(ValueType::Time());
  EXPECT_EQ(Hex(writer.Bytes().substr(before)),
            "10 FF 8B 05 01 01 04 54 69 6D 65 01 FF 8C 00 00 00");
}

TEST(ValueStreamTest, EmptyAndZeroValuesAreStillWritten) {
  struct Case {
    const char* name;
    void (*write)(ValueWriter&);
    const char* hex;
  };
  static const Case kCases[] = {
      {"uint 0", [](ValueWriter& w) { w.WriteUint(0); }, "03 06 00 00"},
      {"int 0", [](ValueWriter& w) { w.WriteInt(0); }, "03 04 00 00"},
      {"false", [](ValueWriter& w) { w.WriteBool(false); }, "03 02 00 00"},
      {"empty text", [](ValueWriter& w) { w.WriteString(""); }, "03 0C 00 00"},
      {"empty bytes", [](ValueWriter& w) { w.WriteBytes(""); }, "03 0A 00 00"},
      {"empty list", [](ValueWriter& w) { w.WriteStrings({}); },
       "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 04 FF 82 00 00"},
  };
  for (const Case& c : kCases) {
    ValueWriter writer;
    c.write(writer);
    EXPECT_EQ(Hex(writer.Bytes()), c.hex) << c.name;
  }
}

// Lengths up to 127 take one byte. 128 is the first that needs the long form, FF for one following
// byte and then 80, while the text's own count of 125 still fits in the single byte 7D.
TEST(ValueStreamTest, LongMessageLengthUsesMultiByteForm) {
  // Type id, the 0, a one-byte count and 125 bytes: a body of 128 bytes.
  ValueWriter writer;
  writer.WriteString(std::string(125, 'x'));
  EXPECT_EQ(Hex(writer.Bytes().substr(0, 5)), "FF 80 0C 00 7D");
  ValueReader reader(writer.Bytes());
  auto text = reader.ReadString();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 125u);
}

// The outer streams define the types their record contains, each right after
// its container: list, then its element, then the element's time type.
TEST(ValueStreamTest, ContainedTypesAreDefinedAfterTheirContainer) {
  const ValueType recentFile = ValueType::SelfEncoded("RecentFile", {ValueType::Time()});
  const ValueType preferences = ValueType::SelfEncoded("", {ValueType::ListOf(recentFile)});
  const ValueType user = ValueType::SelfEncoded("", {ValueType::Time()});

  ValueWriter prefs;
  // The payload is copied in as opaque bytes. The contained types are defined because the type
  // lists them, not because anything was found in the payload.
  prefs.WriteSelfEncoded(preferences, "payload");
  // Defining the list reserves 67 for its element before that element is written, and define later
  // picks up the reserved id instead of taking a new one. Time, reached through the element,
  // therefore gets 68.
  EXPECT_EQ(MessageIds(prefs.Bytes()), (std::vector<int64_t>{-65, -66, -67, -68, 65}));
  // The list (66) names its element (67), which is defined after it.
  EXPECT_NE(prefs.Bytes().find(FromHex("01 FF 86 00 00")), std::string::npos) << Hex(prefs.Bytes());

  ValueWriter users;
  users.WriteSelfEncoded(user, "payload");
  EXPECT_EQ(MessageIds(users.Bytes()), (std::vector<int64_t>{-65, -66, 65}));

  // Readers skip the definitions no value uses.
  for (const std::string& stream : {prefs.Bytes(), users.Bytes()}) {
    ValueReader reader(stream);
    auto payload = reader.ReadSelfEncoded();
    ASSERT_TRUE(payload.has_value()) << payload.error().Message();
    EXPECT_EQ(*payload, "payload");
  }
}

// Types are matched by shape, not by object: WriteStrings builds a new list type on each call, yet
// the second call, even with no texts, finds the definition written by the first.
TEST(ValueStreamTest, EachTypeIsDefinedOncePerStream) {
  ValueWriter writer;
  ASSERT_TRUE(writer.WriteTime(Time::FromUnix(1)));
  ASSERT_TRUE(writer.WriteTime(Time::FromUnix(2)));
  writer.WriteStrings(std::vector<std::string>{"x"});
  writer.WriteStrings(std::vector<std::string>{});
  EXPECT_EQ(MessageIds(writer.Bytes()), (std::vector<int64_t>{-65, 65, 65, -66, 66, 66}));
}

TEST(ValueStreamTest, RecentFileListsKeepCountAndOrder) {
  const ValueType recentFile = ValueType::SelfEncoded("RecentFile", {ValueType::Time()});
  for (int count : {0, 1, 7}) {
    std::vector<std::string> payloads;
    // Each element is a stream of its own with ids starting again at 65, so each one repeats the
    // definition of Time.
    for (int i = 0; i < count; ++i) {
      ValueWriter element;
      element.WriteUint(static_cast<uint64_t>(i));
      element.WriteString("file" + std::to_string(i));
      ASSERT_TRUE(element.WriteTime(Time::FromUnix(1'700'000'000 + i)));
      payloads.push_back(element.Take());
    }
    ValueWriter writer;
    writer.WriteUint(2);  // a view mode before the list, as in the preferences
    // The list's definitions land between the number and the list value, so this also checks that
    // a read passes over definitions in the middle of a stream.
    writer.WriteList(recentFile, payloads);
    writer.WriteBool(true);

    ValueReader reader(writer.Bytes());
    EXPECT_EQ(reader.ReadUint<uint8_t>().value_or(0), 2) << count;
    auto list = reader.ReadSelfEncodedList();
    ASSERT_TRUE(list.has_value()) << count << ": " << list.error().Message();
    ASSERT_EQ(list->size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ValueReader element((*list)[i]);
      // Starts at a value no element uses, so a target left unwritten cannot pass for id 0.
      uint64_t id = 99;
      std::string path;
      Time lastOpen;
      ASSERT_TRUE(element.Read(id, path, lastOpen)) << count << " element " << i;
      EXPECT_EQ(id, static_cast<uint64_t>(i));
      EXPECT_EQ(path, "file" + std::to_string(i));
      EXPECT_EQ(lastOpen.Unix(), 1'700'000'000 + i);
    }
    EXPECT_TRUE(reader.ReadBool().value_or(false)) << count;
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(ValueStreamTest, ReaderTakesTypeIdFromTheMessage) {
  // Self-encoded definition of 65 whose common part says 99; a list of 66
  // that names its element 67 before 67 is defined.
  const std::string stream = FromHex(
      "0A FF 81 05 01 02 FF C6 00 00 00"
      " 0D FF 83 02 01 02 FF 84 00 01 FF 86 00 00"
      " 0A FF 85 05 01 02 FF 86 00 00 00"
      " 05 FF 82 00 01 61"             // value 65: payload "a"
      " 08 FF 84 00 02 01 62 01 63");  // value 66: ["b", "c"] of type 67
  ValueReader reader(stream);
  auto single = reader.ReadSelfEncoded();
  ASSERT_TRUE(single.has_value()) << single.error().Message();
  EXPECT_EQ(*single, "a");
  auto list = reader.ReadSelfEncodedList();
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  EXPECT_EQ(*list, (std::vector<std::string_view>{"b", "c"}));
}

TEST(ValueStreamTest, GenericReadAndWriteRoundTrip) {
  enum class Mode : uint8_t { kA = 0, kB = 200 };
  ValueWriter writer;
  const std::string hash("\x00\x01\xFF", 3);
  ASSERT_TRUE(writer.Write(Mode::kB, int8_t{-128}, uint64_t{1} << 63, std::string("text"),
                           AsBytes(hash), std::vector<std::string>{"x", ""}, false));
  ValueReader reader(writer.Bytes());
  Mode mode = Mode::kA;
  int8_t small = 0;
  uint64_t big = 0;
  std::string text, bytes;
  std::vector<std::string> texts;
  bool flag = true;
  ASSERT_TRUE(reader.Read(mode, small, big, text, AsBytes(bytes), texts, flag));
  EXPECT_EQ(mode, Mode::kB);
  EXPECT_EQ(small, -128);
  EXPECT_EQ(big, uint64_t{1} << 63);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(bytes, hash);
  EXPECT_EQ(texts, (std::vector<std::string>{"x", ""}));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_TRUE(reader.ReadBool().error().Is(ErrorKind::kEndOfFile));
}

TEST(ValueStreamTest, IntegersMustFitTheirTarget) {
  struct Case {
    const char* hex;
    int bits;  // target width; negative for signed
    bool fits;
  };
  static const Case kCases[] = {
      {"04 06 00 FF FF", 8, true},            // 255 into 8 bits
      {"05 06 00 FE 01 00", 8, false},        // 256, a protocol above 255
      {"07 06 00 FC FF FF FF FF", 32, true},  // 4,294,967,295
      {"08 06 00 FB 01 00 00 00 00", 32, false},
      {"04 04 00 FF FE", -8, true},            // 127
      {"05 04 00 FE 01 00", -8, false},        // 128
      {"04 04 00 FF FF", -8, true},            // -128
      {"05 04 00 FE 01 01", -8, false},        // -129
      {"07 04 00 FC FF FF FF FE", -32, true},  // INT32_MAX
      {"08 04 00 FB 01 00 00 00 00", -32, false},
  };
  for (const Case& c : kCases) {
    const std::string stream = FromHex(c.hex);
    ValueReader reader(stream);
    bool ok;
    std::string error;
    switch (c.bits) {
      case 8: {
        auto v = reader.ReadUint<uint8_t>();
        ok = v.has_value();
        if (!ok) error = v.error().Message();
        break;
      }
      case 32: {
        auto v = reader.ReadUint<uint32_t>();
        ok = v.has_value();
        if (!ok) error = v.error().Message();
        break;
      }
      case -8: {
        auto v = reader.ReadInt<int8_t>();
        ok = v.has_value();
        if (!ok) error = v.error().Message();
        break;
      }
      default: {
        auto v = reader.ReadInt<int32_t>();
        ok = v.has_value();
        if (!ok) error = v.error().Message();
        break;
      }
    }
    EXPECT_EQ(ok, c.fits) << c.hex << " " << error;
    if (!ok) {
      EXPECT_TRUE(error.starts_with("value out of range")) << c.hex << " " << error;
    }
  }
}

TEST(ValueStreamTest, MalformedStreamsFailCleanly) {
  struct Case {
    const char* name;
    const char* hex;
    const char* error;  // start of the message
  };
  static const Case kCases[] = {
      {"empty stream", "", "end of data"},
      {"definitions only", "0A FF 81 05 01 02 FF 82 00 00 00", "unexpected end of data"},
      {"undefined type", "04 FF 82 00 01 61", "type mismatch"},
      {"length byte 0x80", "80 06 00 01", "corrupted data: invalid integer length byte 0x80"},
      {"length byte 0xF7", "F7 01 02", "corrupted data: invalid integer length byte 0xF7"},
      {"message past end", "05 06 00 01", "corrupted data: count 5 runs past"},
      {"huge message length", "F8 7F FF FF FF FF FF FF FF 06", "corrupted data: count"},
      {"empty message", "00", "corrupted data: integer runs past"},
      {"type id 0", "02 00 00", "corrupted data: invalid type id 0"},
      {"type id too large", "08 F9 01 00 00 00 00 00 00", "corrupted data: invalid type id"},
      {"value not alone", "03 06 01 01", "corrupted data: value does not stand alone"},
      {"extra bytes", "04 06 00 01 01", "corrupted data: extra bytes after a value"},
      {"integer past message", "03 06 00 FE", "corrupted data: integer runs past"},
      {"wrong built-in", "03 04 00 02", "type mismatch"},
      {"reserved definition", "08 09 05 01 02 09 00 00 00",
       "corrupted data: definition of reserved type id 5"},
      {"defined twice", "0A FF 81 05 01 02 FF 82 00 00 00 0A FF 81 05 01 02 FF 82 00 00 00",
       "corrupted data: type id 65 defined twice"},
      {"struct definition", "05 FF 81 03 00 00", "corrupted data: unsupported kind"},
      {"two kinds", "07 FF 81 02 00 03 00 00", "corrupted data: type definition 65 has 2 kinds"},
      {"no kind", "03 FF 81 00", "corrupted data: type definition 65 has 0 kinds"},
      {"field out of range", "04 FF 81 08 00", "corrupted data: field number out of range"},
      {"huge field delta", "0C FF 81 F8 FF FF FF FF FF FF FF FF 00",
       "corrupted data: field number out of range"},
      {"definition trailer", "0B FF 81 05 01 02 FF 82 00 00 00 07", "corrupted data: extra bytes"},
  };
  for (const Case& c : kCases) {
    const std::string stream = FromHex(c.hex);
    ValueReader reader(stream);
    auto value = reader.ReadUint();
    ASSERT_FALSE(value.has_value()) << c.name;
    EXPECT_TRUE(value.error().Message().starts_with(c.error))
        << c.name << ": " << value.error().Message();
  }

  const std::string textPastMessage = FromHex("04 0C 00 05 61");
  auto text = ValueReader(textPastMessage).ReadString();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(), "corrupted data: count 5 runs past the end of the message");
  const std::string booleanTwo = FromHex("03 02 00 02");
  auto flag = ValueReader(booleanTwo).ReadBool();
  ASSERT_FALSE(flag.has_value());
  EXPECT_EQ(flag.error().Message(), "value out of range: 2 is not a boolean");
  const std::string undefinedType = FromHex("04 FF 82 00 01 61");
  auto undefined = ValueReader(undefinedType).ReadSelfEncoded();
  ASSERT_FALSE(undefined.has_value());
  EXPECT_EQ(undefined.error().Message(),
            "type mismatch: expected self-encoded value, found type id 65");
  auto none = ValueReader("").ReadSelfEncoded();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrorKind::kEndOfFile));
}

TEST(ValueStreamTest, ListsAreCheckedAgainstWhatIsAsked) {
  struct Case {
    const char* name;
    const char* hex;
    bool asTexts;  // ReadStrings, else ReadSelfEncodedList
    const char* error;
  };
  static const Case kCases[] = {
      {"texts read as self-encoded list", "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 04 FF 82 00 00",
       false, "type mismatch"},
      {"element never defined", "0D FF 81 02 01 02 FF 82 00 01 FF 84 00 00 04 FF 82 00 00", false,
       "type mismatch"},
      {"element is a list", "0D FF 81 02 01 02 FF 82 00 01 FF 82 00 00 04 FF 82 00 00", false,
       "type mismatch"},
      {"self-encoded read as list", "0A FF 81 05 01 02 FF 82 00 00 00 04 FF 82 00 00", true,
       "type mismatch"},
      {"count past message", "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 06 FF 82 00 7F 01 61", true,
       "corrupted data: count 127 runs past"},
      {"element past message", "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 06 FF 82 00 01 05 61", true,
       "corrupted data: count 5 runs past"},
  };
  for (const Case& c : kCases) {
    const std::string stream = FromHex(c.hex);
    ValueReader reader(stream);
    std::string error;
    if (c.asTexts) {
      auto list = reader.ReadStrings();
      ASSERT_FALSE(list.has_value()) << c.name;
      error = list.error().Message();
    } else {
      auto list = reader.ReadSelfEncodedList();
      ASSERT_FALSE(list.has_value()) << c.name;
      error = list.error().Message();
    }
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace tarnwick::encoding
