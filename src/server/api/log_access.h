// The pieces the log endpoints share: which file of a source a request may
// read, and the download header of an export.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/log_descriptor.h"

namespace tarnwick::server {

// The file a request names, as the source sees it: for the user log (id 0)
// its own path whatever the request says; for a local source the request's
// file with "~" expanded; for a remote source the request's file unchanged
// (a path on the server).
std::string resolveDescriptorPath(const sources::LogDescriptor& descriptor, std::string_view file);

// The local file a request may read through a local source, or nullopt
// when the file does not belong to it: a single-file source reads only its
// own path, a multi-file source only a file its Files() would list now
// (compared after "." and ".." segments are resolved; only that one file
// is looked at, no folder is listed), the user log only itself.
std::optional<std::string> OwnedLocalPath(const sources::LogDescriptor& descriptor, std::string_view file);

// The path on the server a request may read through a remote source, or
// nullopt when the file does not belong to it: a single-file source reads
// only its own path; a multi-file source only its folder part (the path up
// to its last "/") joined with one of the names of its last listing, a
// name holding no "/" and being neither "." nor "..".
std::optional<std::string> OwnedRemotePath(const sources::LogDescriptor& descriptor, std::string_view file,
                                           const std::vector<std::string>& listed);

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
