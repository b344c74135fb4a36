// The JSON forms of the settings and preferences endpoints, and the rules
// that turn them into stored records: log sources, the account change, the
// preferences change and the start-up script's preferences. Pure functions (except that a
// local multi-file source lists its files, and a local path is looked up
// to tell a file from a folder), so that each rule is tested on its own.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "encoding/binary_time.h"
#include "sources/log_descriptor.h"
#include "users/user.h"

namespace tarnwick::users {
class UserManager;
}

namespace tarnwick::server {

// One log source as the browser sends it. Absent keys are empty (0).
struct LogDescriptorJson {
  std::string id;
  std::string proto;
  std::string path;
  std::string server;
  int32_t port = 0;
  std::string user;
  std::string pwd;
};

// The body of a settings save.
struct SettingsUpdateJson {
  std::vector<LogDescriptorJson> descriptors;  // "logs"."descriptors"
  std::string username;                        // "login"."username"
  std::string pwd;                             // "login"."pwd"
  // "login"."currentPwd": the password the account has now, which a change
  // of the account asks for (ChangesAccount).
  std::string currentPwd;
};

// Whether the login part of a save changes the stored account, so that it
// needs the current password while the account has one: deleting it (name
// and password empty), a new password, or a new name (not only another
// letter case of the signed-in one). A name left empty with a password
// given, and the signed-in name without a password, change nothing.
bool ChangesAccount(std::string_view name, std::string_view password,
                    std::string_view signedInName);

// The body of a preferences change; empty means "unchanged".
struct PreferencesUpdateJson {
  std::string viewMode;
  std::string colorLines;
};

// Reads a settings save. nullopt for anything but an object with the
// objects "logs" (holding the list "descriptors") and "login"; for a value
// of the wrong type anywhere ("port" must be an integer that fits in 32
// bits, the other fields texts); null counts as absent for the fields of a
// source and of "login". Keys we do not know are ignored.
std::optional<SettingsUpdateJson> ParseSettingsUpdate(std::string_view body);

// Reads a preferences change: an object whose "viewMode" and "colorLines",
// when present and not null, are texts. nullopt otherwise.
std::optional<PreferencesUpdateJson> ParsePreferencesUpdate(std::string_view body);

// The answer form of a source: id as hash id, protocol lower-cased, the
// placeholder instead of a password, "multi", the file names of a local
// multi-file source (null when there are none), "listing" false, "isNew".
// Lists the folder of a local multi-file source.
boost::json::object logDescriptorToJson(const sources::LogDescriptor& descriptor);

// What the dashboard knows of the service only from the service itself:
// {"maxRecentFiles", "protocols": [{"name", "label", "defaultPort", "fields",
// "follow"}, ...] in the order the settings dialog offers them,
// "pwdPlaceholder"}. "fields" names the boxes a source of that protocol
// fills; "defaultPort" is 0 where the protocol has none.
boost::json::object ClientFactsJson();

// The source a browser sent, given the stored sources:
// - an id that is not stored counts as no id: the source is new (the store
//   gives it a fresh id; ids are never reused);
// - an HTTP source's "server" is its whole URL ("http://" in front when it
//   names no scheme), split into scheme ("https" for https in any letter
//   case, "http" for any other), server, port (80 or 443 by default), path
//   with the query, user and password; a URL that does not parse is taken
//   field by field like the other protocols (no scheme kept: fetched by its
//   port);
// - a local path without a trailing separator that names a folder of this
//   machine, or that names nothing here and has none of "*", "?" and ".",
//   is a folder: the platform's separator is appended; one that names a
//   regular file stays a file, whatever its name. A stored local source
//   sent back with its stored path keeps it as it is, so a saved source
//   never changes its meaning when its file comes or goes;
// - a password equal to the placeholder is the stored password of the
//   source with that id, but only while the source keeps its protocol,
//   server, port and user; otherwise it is empty, so a stored password never
//   follows a source to another server.
sources::LogDescriptor logDescriptorFromJson(const LogDescriptorJson& json,
                                             const sources::LogDescriptors& stored);

// Each of update's sources through logDescriptorFromJson, in order.
sources::LogDescriptors logDescriptorsFromJson(const SettingsUpdateJson& update,
                                               const sources::LogDescriptors& stored);

// A recent file as the start-up script lists it.
struct StartupRecentFile {
  uint32_t id = 0;  // log-source id; 0 for the user log
  std::string path;
  int64_t time = 0;  // last opening, seconds since 1970 UTC
};

// The user's preferences as the start-up script shows them.
struct StartupPreferences {
  bool colorLines = true;
  std::string viewMode = "modern";  // "modern" or "classic"
  std::vector<StartupRecentFile> recentFiles;
};

// The start-up script's preferences, read from the user manager: nullopt
// when there are none, an error when they cannot be read. Blocking.
Result<std::optional<StartupPreferences>> ReadStartupPreferences(users::UserManager& manager);

}  // namespace tarnwick::server
