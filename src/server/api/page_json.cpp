/*
 * Builds the JSON answers for log pages by appending to one string. PageJson and the failure
 * writers put down the fixed text themselves and pass variable text through AppendJsonString. That
 * function uses CleanRun to skip bytes needing no change, the kEscapes table to decide what to do
 * with the byte it stopped at, and Utf8SequenceLength to tell valid multi-byte characters from
 * broken ones. The vector compares in CleanRun and the table must agree on which bytes are
 * special.
 */
#include "server/api/page_json.h"

#include <array>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/log_level.h"

namespace tarnwick::server {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a byte becomes inside a JSON string: 0 copied as it is, 1 a UTF-8
// lead or stray byte to check, otherwise the letter after a backslash ('u'
// for the \u00XX form).
constexpr std::array<char, 256> MakeEscapes() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  return table;
}
constexpr std::array<char, 256> kEscapes = MakeEscapes();

// The length of the run at the start of text that is copied as it is.
size_t CleanRun(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 also catches every
  // byte from 0x80 up.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  // Fewer than 16 remaining bytes are left to the table loop: a text of 40 clean bytes takes two
  // blocks here and eight single steps there. A character newly escaped in kEscapes needs a
  // compare here too, or it would slip through in long runs only.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, greater)),
                     _mm_cmpeq_epi8(v, amp)));
    // The mask has one bit per byte, the lowest for the first, so the count of trailing zeros is
    // the offset of the first special byte: at i = 16 a mask of 0b1000 gives 19. The builtin is
    // undefined for 0, hence the test.
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < text.size() && kEscapes[static_cast<unsigned char>(text[i])] == 0) ++i;
  return i;
}

void AppendNumber(std::string& out, int64_t value) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
  // out of room and ec needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, and F5 and up lie beyond U+10FFFF, so they keep
  // length 0. The narrowed second-byte ranges below rule out the remaining overlong forms and code
  // points.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  }
  // The length test must precede the loop, which would otherwise read past the end of a cut
  // sequence.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    const bool valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!valid) return 0;
  }
  return length;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t copied = 0;  // text before this is in out
  size_t i = 0;
  while (i < text.size()) {
    i += CleanRun(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    const char escape = kEscapes[c];
    if (escape == 1) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length != 0) {
        // A valid sequence is only stepped over; copied stays behind, so it is appended later
        // together with the text around it.
        i += length;
        continue;
      }
    }
    out.append(text.substr(copied, i - copied));
    if (escape == 1) {
      out += kReplacement;
    } else if (escape == 'u') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += '\\';
      out += escape;
    }
    // Just one byte is consumed, even after a broken lead, so the bytes behind it are judged on
    // their own: E2 82 at the end gives two replacement characters.
    copied = ++i;
  }
  out.append(text.substr(copied));
  out += '"';
}

std::string PageJson(const engine::LogLines& page) {
  size_t estimate = 64;
  // Only a reservation: ten lines of 100 bytes give 64 + 10 * 164 = 1704, plus an eighth for
  // escapes, 1917. Heavier escaping just makes the string grow.
  for (const engine::LogLine& line : page.Lines) estimate += line.Value.size() + 64;
  std::string out;
  out.reserve(estimate + estimate / 8);
  out += R"({"ok":true,"reason":"","lines":[)";
  bool first = true;
  for (const engine::LogLine& line : page.Lines) {
    out += first ? R"({"v":)" : R"(,{"v":)";
    first = false;
    AppendJsonString(out, line.Value);
    out += R"(,"l":)";
    AppendJsonString(out, engine::Id(line.Level));
    out += R"(,"s":)";
    AppendNumber(out, line.Start);
    out += R"(,"e":)";
    AppendNumber(out, line.End);
    out += '}';
  }
  out += R"(],"size":)";
  AppendNumber(out, page.Size);
  out += '}';
  return out;
}

std::string FailedPageJson(std::string_view reason) {
  std::string out = R"({"ok":false,"reason":)";
  AppendJsonString(out, reason);
  out += R"(,"lines":null,"size":0})";
  return out;
}

std::string InvalidExpressionJson(std::string_view why) {
  std::string out = R"({"ok":false,"reason":"invalidRegex","msg":)";
  AppendJsonString(out, why);
  out += R"(,"lines":null,"size":0})";
  return out;
}

std::string TransientPageJson(std::string_view reason, std::string_view cause) {
  std::string out = FailedPageJson(reason);
  // Reopens the object by dropping its closing brace, so FailedPageJson must keep ending in
  // exactly that one character.
  out.pop_back();
  out += R"(,"transient":true,"cause":)";
  AppendJsonString(out, cause);
  out += "}";
  return out;
}

}  // namespace tarnwick::server
