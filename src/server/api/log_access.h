// The pieces the log endpoints share: reading a number of a request, the
// text of a line, and the download header of an export. Which file of a
// source a request may read is reach/ownership.h.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::server {

// A decimal number as a client sends it: an optional sign and digits,
// nothing else, within T's range.
template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// text with every byte that is not part of a valid UTF-8 sequence replaced
// by U+FFFD.
std::string ValidUtf8(std::string_view text);

// The value of "Content-Disposition" for a download named by the last
// element of name ("/" and "\" both separate): the name quoted, with
// control characters, quotes and backslashes left out and non-ASCII bytes
// as "_", and the exact name as filename*=UTF-8''… .
std::string ContentDisposition(std::string_view name);

}  // namespace tarnwick::server
