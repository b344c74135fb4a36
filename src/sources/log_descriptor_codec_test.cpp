/*
 * Pins the stored bytes of a LogDescriptor and checks that they read back. Expected records are
 * written out as hex text, so a change that alters Encode and Decode alike still fails here, which
 * a round trip alone would miss. Further tests cover the optional ninth value, the choice made by
 * HttpScheme and the input that Decode must reject; for the last, broken records are cut from a
 * good one or built with a ValueWriter directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "sources/log_descriptor.h"

namespace tarnwick::sources {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Taking the bytes as unsigned keeps the index in range: 0xFE gives 15 and 14, while a negative
  // char would index before the digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(LogDescriptorCodecTest, EncodesTheFixedLayout) {
  LogDescriptor worked;
  worked.id = 1;
  worked.path = "C:\\a.log";
  worked.isNew = true;
  LogDescriptor ftp;
  // An id above 255 needs more than one byte: 300 is 01 2C in the expected row, with FE before it.
  ftp.id = 300;
  ftp.protocol = LogProtocol::kFtp;
  ftp.path = "/x";
  ftp.server = "h";
  ftp.port = -1;
  ftp.user = "u";
  ftp.password = "p";
  const struct {
    std::string name;
    LogDescriptor d;
    std::string_view hex;
  } kRows[] = {
      {"worked example", worked,
       "03 06 00 01 03 06 00 00 0B 0C 00 08 43 3A 5C 61 2E 6C 6F 67 03 0C 00 00 "
       "03 04 00 00 03 0C 00 00 03 0C 00 00 03 02 00 01"},
      // Every single value is written, also when zero, empty or false.
      {"all empty", LogDescriptor{},
       "03 06 00 00 03 06 00 00 03 0C 00 00 03 0C 00 00 "
       "03 04 00 00 03 0C 00 00 03 0C 00 00 03 02 00 00"},
      {"remote", ftp,
       "05 06 00 FE 01 2C 03 06 00 01 05 0C 00 02 2F 78 04 0C 00 01 68 "
       "03 04 00 01 04 0C 00 01 75 04 0C 00 01 70 03 02 00 00"},
  };
  for (const auto& row : kRows) {
    Result<std::string> bytes = row.d.Encode();
    ASSERT_TRUE(bytes) << row.name;
    EXPECT_EQ(Hex(*bytes), row.hex) << row.name;
    Result<LogDescriptor> back = LogDescriptor::Decode(*bytes);
    ASSERT_TRUE(back) << row.name << ": " << back.error().Message();
    EXPECT_EQ(*back, row.d) << row.name;
  }
}

// The scheme is a ninth value, written only when set: a record without it
// is the eight values of before, and a reader that stops after eight values
// reads a record with it unchanged.
TEST(LogDescriptorCodecTest, TheSchemeIsANinthValueOnlyWhenSet) {
  LogDescriptor https;
  https.id = 4;
  https.protocol = LogProtocol::kHttp;
  https.server = "logs.example";
  https.port = 8443;
  https.path = "/a.log";
  https.scheme = "https";
  LogDescriptor before = https;
  before.scheme = "";
  const std::string eight = *before.Encode();
  const std::string nine = *https.Encode();
  EXPECT_EQ(Hex(nine).substr(0, Hex(eight).size()), Hex(eight));
  EXPECT_EQ(Hex(nine.substr(eight.size())), "08 0C 00 05 68 74 74 70 73");  // "https"

  Result<LogDescriptor> back = LogDescriptor::Decode(nine);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->scheme, "https");
  Result<LogDescriptor> old = LogDescriptor::Decode(eight);
  ASSERT_TRUE(old) << old.error().Message();
  EXPECT_EQ(old->scheme, "");
  // Three of the nine extra bytes remain, 08 0C 00, so Decode sees that the stream is not at its
  // end and must fail on the ninth value rather than leave the scheme empty.
  EXPECT_FALSE(LogDescriptor::Decode(eight + nine.substr(eight.size(), 3)))
      << "a ninth value cut short";

  // An older reader: the eight values, and whatever follows left alone.
  LogDescriptor d;
  encoding::ValueReader reader(nine);
  ASSERT_TRUE(reader.Read(d.id, d.protocol, d.path, d.server, d.port, d.user, d.password, d.isNew));
  EXPECT_EQ(d.port, 8443);
  EXPECT_EQ(d.server, "logs.example");

  // A set scheme wins over the port both ways: https on 8443 and http on 443 stay as written.
  struct {
    std::string scheme;
    int32_t port;
    std::string want;
  } schemes[] = {{"", 443, "https"},
                 {"", 8443, "http"},
                 {"", 80, "http"},
                 {"https", 8443, "https"},
                 {"http", 443, "http"}};
  for (const auto& c : schemes) {
    LogDescriptor source = https;
    source.scheme = c.scheme;
    source.port = c.port;
    EXPECT_EQ(source.HttpScheme(), c.want) << c.scheme << " " << c.port;
  }
}

TEST(LogDescriptorCodecTest, DecodeRefusesBrokenRecords) {
  // The argument types choose the kind of value written: 1u goes out as unsigned and 1 as signed,
  // which is what the "signed id" row relies on.
  const auto stream = [](auto... values) {
    encoding::ValueWriter w;
    EXPECT_TRUE(w.Write(values...));
    return w.Take();
  };
  // An empty record ends in the four bytes of isNew, 03 02 00 00, so dropping four leaves seven
  // whole values and dropping one cuts the last.
  const std::string good = *LogDescriptor{}.Encode();
  // One past the range of the 32-bit id, 4294967296; the next constant, 2147483648, is one past
  // that of the signed port.
  const uint64_t big = uint64_t{1} << 32;
  const int64_t wide = int64_t{1} << 31;
  const struct {
    std::string name;
    std::string bytes;
  } kRows[] = {
      {"empty", ""},
      {"seven values", good.substr(0, good.size() - 4)},
      {"cut inside a value", good.substr(0, good.size() - 1)},
      {"id of 33 bits", stream(big, 0u, "", "", 0, "", "", false)},
      {"protocol above 255", stream(1u, 256u, "", "", 0, "", "", false)},
      {"port beyond 32 bits", stream(1u, 0u, "", "", wide, "", "", false)},
      {"signed id", stream(1, 0u, "", "", 0, "", "", false)},
      {"path as number", stream(1u, 0u, 5u, "", 0, "", "", false)},
      {"flag as text", stream(1u, 0u, "", "", 0, "", "", "true")},
      {"garbage", std::string("\xFF\xFF\xFF\xFF\x01", 5)},
  };
  for (const auto& row : kRows) {
    EXPECT_FALSE(LogDescriptor::Decode(row.bytes)) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick::sources
