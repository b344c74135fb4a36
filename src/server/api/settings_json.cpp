#include "server/api/settings_json.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "base/strings.h"
#include "platform/folders.h"
#include "server/http/json_fields.h"
#include "sources/source_rules.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace json = boost::json;

namespace {

// The separator a bare local folder path gets: the folder pattern of a local
// source only finds files below a path in the platform's own form.
constexpr char kPathSeparator = std::filesystem::path::preferred_separator;

bool ReadInt32(const json::object& object, std::string_view key, int32_t& out) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return true;
  if (value->is_int64()) {
    int64_t number = value->as_int64();
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
      return false;
    out = static_cast<int32_t>(number);
    return true;
  }
  if (value->is_uint64()) {
    uint64_t number = value->as_uint64();
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out = static_cast<int32_t>(number);
    return true;
  }
  return false;
}

// Whether a local path without a trailing separator is meant as a folder:
// what the path names on this machine decides (a file, however it is
// named, is a file; a folder is a folder); a path that names neither is a
// folder when it has none of "*", "?" and ".".
bool namesFolder(const std::string& path) {
  if (path.ends_with('/') || path.ends_with('\\')) return false;
  const std::string resolved = sources::LogDescriptor::resolvePath(path);
  if (platform::IsRegularFile(resolved)) return false;
  if (platform::IsFolder(resolved)) return true;
  return path.find_first_of("*?.") == std::string::npos;
}

std::optional<LogDescriptorJson> ReadDescriptor(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& object = value.as_object();
  LogDescriptorJson out;
  if (!ReadText(object, "id", out.id) || !ReadText(object, "proto", out.proto) ||
      !ReadText(object, "path", out.path) || !ReadText(object, "server", out.server) ||
      !ReadInt32(object, "port", out.port) || !ReadText(object, "user", out.user) ||
      !ReadText(object, "pwd", out.pwd)) {
    return std::nullopt;
  }
  return out;
}

const sources::LogDescriptor* FindStored(const sources::LogDescriptors& stored, sources::LogId id) {
  if (id == 0) return nullptr;
  auto found =
      std::ranges::find_if(stored, [id](const sources::LogDescriptor& d) { return d.id == id; });
  return found == stored.end() ? nullptr : &*found;
}

}  // namespace

std::optional<SettingsUpdateJson> ParseSettingsUpdate(std::string_view body) {
  std::optional<json::value> parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::object& root = parsed->as_object();
  const json::value* logs = root.if_contains("logs");
  const json::value* login = root.if_contains("login");
  // Both parts are required: a save without them would delete every source
  // and the account.
  if (logs == nullptr || !logs->is_object() || login == nullptr || !login->is_object())
    return std::nullopt;
  const json::value* descriptors = logs->as_object().if_contains("descriptors");
  if (descriptors == nullptr || !descriptors->is_array()) return std::nullopt;
  SettingsUpdateJson update;
  for (const json::value& entry : descriptors->as_array()) {
    std::optional<LogDescriptorJson> descriptor = ReadDescriptor(entry);
    if (!descriptor) return std::nullopt;
    update.descriptors.push_back(std::move(*descriptor));
  }
  if (!ReadText(login->as_object(), "username", update.username) ||
      !ReadText(login->as_object(), "pwd", update.pwd) ||
      !ReadText(login->as_object(), "currentPwd", update.currentPwd)) {
    return std::nullopt;
  }
  return update;
}

bool ChangesAccount(std::string_view name, std::string_view password,
                    std::string_view signedInName) {
  if (TrimBlanks(name).empty()) return password.empty();
  return !password.empty() || !EqualFoldAscii(name, signedInName);
}

std::optional<PreferencesUpdateJson> ParsePreferencesUpdate(std::string_view body) {
  std::optional<json::value> parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  PreferencesUpdateJson update;
  if (!ReadText(parsed->as_object(), "viewMode", update.viewMode) ||
      !ReadText(parsed->as_object(), "colorLines", update.colorLines)) {
    return std::nullopt;
  }
  return update;
}

json::object ClientFactsJson() {
  json::array protocols;
  for (const sources::OfferedProtocol& p : sources::OfferedProtocols()) {
    json::array fields = {"server"};
    if (p.remoteFields) fields = {"server", "path", "port", "user", "pwd"};
    json::object entry;
    entry["name"] = LowerAscii(sources::String(p.protocol));
    entry["label"] = p.label;
    entry["defaultPort"] = p.defaultPort;
    entry["fields"] = std::move(fields);
    entry["follow"] = p.follow;
    protocols.push_back(std::move(entry));
  }
  json::object out;
  out["maxRecentFiles"] = users::kMaxRecentFiles;
  out["protocols"] = std::move(protocols);
  out["pwdPlaceholder"] = sources::kPasswordPlaceholder;
  return out;
}

json::object logDescriptorToJson(const sources::LogDescriptor& descriptor) {
  json::object out;
  out["id"] = sources::HashId(descriptor.id);
  out["proto"] = LowerAscii(sources::String(descriptor.protocol));
  out["path"] = descriptor.path;
  out["server"] = descriptor.server;
  out["port"] = descriptor.port;
  out["user"] = descriptor.user;
  out["pwd"] = descriptor.password.empty() ? std::string_view() : sources::kPasswordPlaceholder;
  out["multi"] = descriptor.IsMulti();
  json::value files = nullptr;
  if (descriptor.IsLocal() && descriptor.IsMulti()) {
    std::vector<std::string> found = descriptor.Files();
    if (!found.empty()) {
      json::array names;
      for (const std::string& file : found)
        names.emplace_back(std::filesystem::path(file).filename().string());
      files = std::move(names);
    }
  }
  out["files"] = std::move(files);
  out["listing"] = false;
  out["isNew"] = descriptor.isNew;
  // The scheme the source is fetched with, so that the dashboard shows the
  // address as it was written.
  if (sources::WrittenAsUrl(descriptor.protocol)) out["scheme"] = descriptor.HttpScheme();
  return out;
}

sources::LogDescriptor logDescriptorFromJson(const LogDescriptorJson& json,
                                             const sources::LogDescriptors& stored) {
  sources::LogDescriptor out;
  const sources::LogDescriptor* previous = FindStored(stored, sources::LogIdFromHash(json.id));
  out.id = previous != nullptr ? previous->id : 0;
  out.protocol = sources::ParseProtocol(json.proto);
  out.isNew = false;

  bool split = false;
  if (sources::WrittenAsUrl(out.protocol)) {
    // A placeholder in the URL comes out as the password's text; the rule
    // below then decides which password it stands for.
    split = sources::SplitHttpUrl(json.server, out);
  }
  if (!split) {
    out.path = json.path;
    const bool keepsStoredPath =
        previous != nullptr && previous->IsLocal() && previous->path == json.path;
    if (out.IsLocal() && !keepsStoredPath && namesFolder(out.path)) out.path += kPathSeparator;
    out.server = json.server;
    out.port = json.port;
    out.user = json.user;
    out.password = json.pwd;
  }

  sources::ResolvePasswordPlaceholder(previous, out);
  return out;
}

sources::LogDescriptors logDescriptorsFromJson(const SettingsUpdateJson& update,
                                               const sources::LogDescriptors& stored) {
  sources::LogDescriptors out;
  out.reserve(update.descriptors.size());
  for (const LogDescriptorJson& json : update.descriptors)
    out.push_back(logDescriptorFromJson(json, stored));
  return out;
}

Result<std::optional<StartupPreferences>> ReadStartupPreferences(users::UserManager& manager) {
  auto stored = manager.GetUserPreferences();
  if (!stored) return Fail(stored.error());
  if (!stored->has_value()) return std::nullopt;
  const users::UserPreferences& preferences = **stored;
  StartupPreferences out;
  out.colorLines = preferences.colorLines;
  out.viewMode = LowerAscii(users::String(preferences.view));
  for (const users::RecentFile& file : preferences.recentFiles) {
    out.recentFiles.push_back(StartupRecentFile{file.id, file.path, file.lastOpen.Unix()});
  }
  return std::optional<StartupPreferences>(std::move(out));
}

}  // namespace tarnwick::server
