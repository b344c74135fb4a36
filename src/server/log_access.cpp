#include "server/log_access.h"

#include <boost/json/array.hpp>
#include <filesystem>

#include "engine/log_level.h"

namespace tarnwick::server {

namespace fs = std::filesystem;

std::string resolveDescriptorPath(const sources::LogDescriptor& descriptor, std::string_view file) {
  if (descriptor.id == 0) return descriptor.path;
  return descriptor.ResolvePath(file);
}

namespace {

std::string Normal(std::string_view path) { return fs::path(path).lexically_normal().string(); }

}  // namespace

std::optional<std::string> OwnedLocalPath(const sources::LogDescriptor& descriptor, std::string_view file) {
  if (!descriptor.IsLocal()) return std::nullopt;
  if (descriptor.id == 0) return descriptor.path;
  if (file.empty()) return std::nullopt;
  const std::string wanted = Normal(descriptor.ResolvePath(file));
  if (!descriptor.IsMulti()) {
    // Both sides go through ResolvePath and Normal, so a source stored with "~" still matches a
    // request that spells the path out.
    if (wanted != Normal(descriptor.ResolvePath(descriptor.path))) return std::nullopt;
    return wanted;
  }
  for (const std::string& listed : descriptor.Files()) {
    // The listed spelling is returned, not the request's.
    if (Normal(listed) == wanted) return listed;
  }
  return std::nullopt;
}

std::string ValidUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Most log lines are ASCII: nothing to check byte by byte.
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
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
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = byte(i + k);
      valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

boost::json::value logLinesToJson(const std::vector<engine::LogLine>& lines,
                                  const sources::LogDescriptor& descriptor, std::string_view path) {
  boost::json::array out;
  out.reserve(lines.size());
  for (const engine::LogLine& line : lines) {
    boost::json::object item;
    item["v"] = ValidUtf8(line.Value);
    item["l"] = engine::Id(engine::Level(line, descriptor, path));
    item["s"] = line.Start;
    item["e"] = line.End;
    out.push_back(std::move(item));
  }
  return out;
}

boost::json::object LogLinesJson(bool ok, std::string_view reason, boost::json::value lines, int64_t size) {
  boost::json::object out;
  out["ok"] = ok;
  out["reason"] = reason;
  out["lines"] = std::move(lines);
  out["size"] = size;
  return out;
}

std::string ContentDisposition(std::string_view name) {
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
    // Dropped from the quoted name only; the encoded form above already holds the byte.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    // Works per byte, so a two-byte character becomes "__".
    quoted += c >= 0x80 ? '_' : ch;
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace tarnwick::server
