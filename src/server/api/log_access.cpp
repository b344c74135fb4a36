#include "server/api/log_access.h"

#include <filesystem>

#include "server/api/page_json.h"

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
    if (wanted != Normal(descriptor.ResolvePath(descriptor.path))) return std::nullopt;
    return wanted;
  }
  if (!descriptor.NamesFile(wanted)) return std::nullopt;
  return wanted;
}

std::optional<std::string> OwnedRemotePath(const sources::LogDescriptor& descriptor, std::string_view file,
                                           const std::vector<std::string>& listed) {
  if (descriptor.IsLocal() || file.empty()) return std::nullopt;
  if (!descriptor.IsMulti()) {
    if (file != descriptor.path) return std::nullopt;
    return descriptor.path;
  }
  const size_t slash = descriptor.path.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(descriptor.path).substr(0, slash + 1);
  if (!file.starts_with(folder)) return std::nullopt;
  const std::string_view name = file.substr(folder.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& entry : listed) {
    if (entry == name) return std::string(file);
  }
  return std::nullopt;
}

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
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    quoted += c >= 0x80 ? '_' : ch;
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace tarnwick::server
