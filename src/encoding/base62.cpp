#include "encoding/base62.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/format.h"

namespace tarnwick::encoding {
namespace {

constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

constexpr std::array<int8_t, 256> MakeValueTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (size_t i = 0; i < kDigits.size(); ++i)
    table[static_cast<uint8_t>(kDigits[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kValueOf = MakeValueTable();

}  // namespace

// The same schoolbook conversion as base58: digits of the target base kept
// least significant first, each input digit multiplying and adding.
std::string EncodeBase62(std::string_view bytes) {
  std::vector<uint8_t> digits;                   // base 62, least significant first
  digits.reserve(bytes.size() * 135 / 100 + 1);  // log(256) / log(62) < 1.35
  for (char byte : bytes) {
    uint32_t carry = static_cast<uint8_t>(byte);
    for (uint8_t& digit : digits) {
      carry += uint32_t{digit} << 8;
      digit = static_cast<uint8_t>(carry % 62);
      carry /= 62;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 62));
      carry /= 62;
    }
  }
  if (digits.empty()) return "0";
  std::string text;
  text.reserve(digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kDigits[*it]);
  return text;
}

Result<std::string> DecodeBase62(std::string_view text, size_t size) {
  if (text.empty()) return Fail(Error("empty base62 text", ErrorKind::kInvalidArgument));
  std::string out(size, '\0');  // big-endian
  for (size_t i = 0; i < text.size(); ++i) {
    const int8_t value = kValueOf[static_cast<uint8_t>(text[i])];
    if (value < 0) {
      return Fail(
          Error(Format("invalid base62 character at position %d", i), ErrorKind::kInvalidArgument));
    }
    uint32_t carry = static_cast<uint32_t>(value);
    for (size_t j = size; j-- > 0;) {
      carry += uint32_t{static_cast<uint8_t>(out[j])} * 62;
      out[j] = static_cast<char>(carry & 0xFF);
      carry >>= 8;
    }
    if (carry != 0) {
      return Fail(Error(Format("base62 number does not fit in %d bytes", size),
                        ErrorKind::kInvalidArgument));
    }
  }
  return out;
}

}  // namespace tarnwick::encoding
