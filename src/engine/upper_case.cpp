/*
 * Turns UTF-8 into its upper-case form for caseless matching and maps a position in that form back
 * to the input. AppendUpper converts runs of eight ASCII bytes at once and sends other characters
 * through DecodeUtf8, Upper and AppendUtf8. InputIndexOfUpper repeats the same decoding and
 * mapping but only adds up lengths, so both must keep agreeing on how many bytes each character
 * yields.
 */
#include "engine/upper_case.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace tarnwick::engine {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

char32_t Upper(char32_t c) {
  if (c == 0xDF) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

void AppendUtf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

size_t EncodedLength(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Upper-cases 8 ASCII bytes at once: bytes in 'a'..'z' lose 0x20.
uint64_t UpperAscii8(uint64_t v) {
  // Every byte must be below 0x80, or a sum would carry into its neighbour. 'a' gives 0x61 + 0x1F
  // = 0x80, and 'z' gives 0x7A + 0x05 = 0x7F, so both ends of the range count as lower case.
  uint64_t aboveA = v + 0x1F1F1F1F1F1F1F1FULL;  // high bit set where byte >= 'a'
  uint64_t aboveZ = v + 0x0505050505050505ULL;  // high bit set where byte > 'z'
  uint64_t lower = (aboveA & ~aboveZ) & 0x8080808080808080ULL;
  return v - (lower >> 2);
}

}  // namespace

char32_t DecodeUtf8(std::string_view bytes, size_t i, size_t& length) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  unsigned char c = s[i];
  length = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  // A character cut off by the end of input fails with length still 1, so its remaining bytes are
  // decoded one by one.
  if (i + need >= n) return kReplacement;
  if (s[i + 1] < lo || s[i + 1] > hi) return kReplacement;
  for (size_t k = 1; k <= need; ++k) {
    if (!IsContinuation(s[i + k])) return kReplacement;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  length = need + 1;
  return cp;
}

void AppendUpper(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size();
  const size_t start = out.size();
  // Room for the rest of the input is kept at every step: ASCII keeps its
  // length, and only characters outside ASCII make the output grow.
  out.resize(start + n);
  char* dst = out.data() + start;
  size_t written = 0;
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, bytes.data() + i, 8);
      if (v & 0x8080808080808080ULL) break;
      v = UpperAscii8(v);
      std::memcpy(dst + written, &v, 8);
      i += 8;
      written += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      dst[written++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
      ++i;
      continue;
    }
    size_t length;
    char32_t cp = Upper(DecodeUtf8(bytes, i, length));
    i += length;
    // Trimming to the written part makes the append land right after it. The buffer then regrows
    // for the remaining input, and dst is fetched again because resizing may move it.
    out.resize(start + written);
    AppendUtf8(out, cp);
    written = out.size() - start;
    out.resize(start + written + (n - i));
    dst = out.data() + start;
  }
  out.resize(start + written);
}

std::string UpperCase(std::string_view bytes) {
  std::string out;
  AppendUpper(out, bytes);
  return out;
}

size_t InputIndexOfUpper(std::string_view bytes, size_t outIndex) {
  size_t produced = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length;
    char32_t cp = DecodeUtf8(bytes, i, length);
    size_t outLength = cp < 0x80 ? 1 : EncodedLength(Upper(cp));
    // For U+0131 followed by "a", the upper form is "IA": outIndex 1 skips the first character
    // (two bytes in, one out) and returns 2.
    if (produced + outLength > outIndex) return i;
    produced += outLength;
    i += length;
  }
  return bytes.size();
}

}  // namespace tarnwick::engine
