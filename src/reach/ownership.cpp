#include "reach/ownership.h"

#include <filesystem>

namespace tarnwick::reach {

namespace fs = std::filesystem;

std::string resolveDescriptorPath(const sources::LogDescriptor& descriptor, std::string_view file) {
  if (descriptor.id == 0) return descriptor.path;
  return descriptor.ResolvePath(file);
}

namespace {

std::string Normal(std::string_view path) { return fs::path(path).lexically_normal().string(); }

}  // namespace

std::optional<std::string> OwnedLocalPath(const sources::LogDescriptor& descriptor,
                                          std::string_view file) {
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

std::optional<std::string> OwnedRemotePath(const sources::LogDescriptor& descriptor,
                                           std::string_view file,
                                           const std::vector<std::string>& listed) {
  if (descriptor.IsLocal() || file.empty()) return std::nullopt;
  if (!descriptor.IsMulti()) {
    if (file != descriptor.path) return std::nullopt;
    return descriptor.path;
  }
  const size_t slash = descriptor.path.rfind('/');
  const std::string_view folder = slash == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(descriptor.path).substr(0, slash + 1);
  if (!file.starts_with(folder)) return std::nullopt;
  const std::string_view name = file.substr(folder.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::nullopt;
  for (const std::string& entry : listed) {
    if (entry == name) return std::string(file);
  }
  return std::nullopt;
}

}  // namespace tarnwick::reach
