// Typed settings over the service's data file: one entry per setting in the
// bucket "settings", its bytes depending on the type it was written with
// (a value carries no type tag; each getter applies its own rule):
//
//   boolean        "true" / "false"
//   text, bytes    as they are
//   list of texts  a value stream holding one list-of-texts value
//   Int64 / Int    8 / 4 bytes, least significant first
//   point in time  the 15- or 16-byte binary time form
//
// Getters never fail: an absent, unreadable or wrongly sized value gives the
// caller's default (the empty list for Strings). Setters, Remove and Clear
// never report errors either: they log them, and the data file keeps its
// previous content since every call is one transaction of its own.
//
// Thread safety: any thread may call any operation at any time; a getter
// sees either the old or the new value of a concurrent setter.
//
// Start-up and shutdown:
//
//   auto db = kv::DB::Open(dataFolder + "/tarnwick.dat");           // 0600
//   if (!db) ... "Unable to initialize data: %v"
//   auto settings = settings::NewSettings(**db, *logger);
//   if (!settings) ... "Unable to initialize settings: %v"
//   ...
//   (*settings)->Close();   // closes the data file: after every other user of it
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "encoding/binary_time.h"

namespace tarnwick::kv {
class DB;
}
namespace tarnwick::logging {
class Logger;
}

namespace tarnwick::settings {

// A setting's name; the entry's key is its bytes as they are.
using SettingKey = std::string_view;

// The bucket of the data file that holds the settings.
inline constexpr std::string_view kBucketName = "settings";

// TCP port of the web server on all interfaces; read once at start.
inline constexpr SettingKey kAdminPort = "admin.port";
inline constexpr int32_t kDefaultAdminPort = 1714;
// Page size the resources script hands to the browser.
inline constexpr SettingKey kPageSize = "page.size";
inline constexpr int32_t kDefaultPageSize = 10;

class Settings {
 public:
  virtual ~Settings() = default;

  virtual bool Bool(SettingKey key, bool defaultValue) = 0;
  // The stored bytes; defaultValue when the key has no entry.
  virtual std::string Bytes(SettingKey key, std::string_view defaultValue) = 0;
  // Removes every setting.
  virtual void Clear() = 0;
  // Closes the data file the store was built on. The file is shared with
  // the other stores, so the service calls this once, at shutdown, after
  // the web server has stopped. Later calls of any operation fail quietly
  // (getters give their defaults).
  virtual Result<void> Close() = 0;
  virtual bool Contains(SettingKey key) = 0;
  virtual int32_t Int(SettingKey key, int32_t defaultValue) = 0;
  virtual int64_t Int64(SettingKey key, int64_t defaultValue) = 0;
  // Deleting a missing key does nothing.
  virtual void Remove(SettingKey key) = 0;
  virtual void SetBool(SettingKey key, bool value) = 0;
  virtual void SetBytes(SettingKey key, std::string_view value) = 0;
  virtual void SetInt(SettingKey key, int32_t value) = 0;
  virtual void SetInt64(SettingKey key, int64_t value) = 0;
  virtual void SetString(SettingKey key, std::string_view value) = 0;
  virtual void SetStrings(SettingKey key, std::span<const std::string> values) = 0;
  // Stores nothing (and logs) when the time has no binary form.
  virtual void SetTime(SettingKey key, const encoding::Time& value) = 0;
  virtual std::string String(SettingKey key, std::string_view defaultValue) = 0;
  virtual std::vector<std::string> Strings(SettingKey key) = 0;
  // defaultValue also for a value that does not decode (which is logged).
  virtual encoding::Time Time(SettingKey key, const encoding::Time& defaultValue) = 0;
};

// Builds the store over an open data file and creates the bucket "settings"
// when it is missing. Errors: "Could not create bucket: %v". Borrows db and
// logger: both must outlive the store (Close closes db but does not free it).
Result<std::unique_ptr<Settings>> NewSettings(kv::DB& db, logging::Logger& logger);

}  // namespace tarnwick::settings
