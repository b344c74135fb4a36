/*
 * Makes bytes from log files and file names fit to send: line text becomes valid UTF-8, and a path
 * becomes a download header in printable ASCII.
 */
#include "server/api/log_access.h"

#include "server/api/page_json.h"

namespace tarnwick::server {

std::string ValidUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    // Stepping one byte keeps what follows a bad byte: "a\xFFb" gives a, U+FFFD, b.
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ContentDisposition(std::string_view name) {
  // A name that ends in a separator leaves base empty.
  size_t separator = name.find_last_of("/\\");
  std::string_view base = separator == std::string_view::npos ? name : name.substr(separator + 1);
  std::string quoted;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : base) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
    // This comes after the encoding, so a dropped quote (0x22) still reaches filename* as %22.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    quoted += c >= 0x80 ? '_' : ch;
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace tarnwick::server
