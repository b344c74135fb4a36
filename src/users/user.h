// The single user account and the user's dashboard preferences. Both are
// plain values; the manager (user_manager.h) reads and stores copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "encoding/binary_time.h"
#include "sources/log_descriptor.h"
#include "sources/log_id.h"

namespace tarnwick::users {

// 0 means a user that has not been stored yet.
using UserId = uint32_t;

// The dashboard's layout. The numbers are stored in the data file and must
// never change.
enum class ViewMode : uint8_t {
  kModern = 0,
  kClassic = 1,
};

// "Modern" or "Classic"; "Unknown" for a value a damaged record may hold.
std::string_view String(ViewMode mode);

// The mode whose name equals text ignoring ASCII case; kModern for any other
// text.
ViewMode ParseViewMode(std::string_view text);

struct User {
  UserId id = 0;     // assigned by the first store
  std::string name;  // as typed; login compares it ignoring case
  // The bcrypt hash text ("$2a$10$..."), or empty for an account without a
  // password.
  std::string passHash;
  // Stored with the record but never read: always the zero time.
  encoding::Time updated;

  bool IsNew() const { return id == 0; }
  bool HasPassword() const { return !passHash.empty(); }

  // An empty text clears the password. Any other text is hashed with bcrypt
  // (cost 10, "$2a$", a fresh random salt). Passwords longer than 72 bytes
  // are refused rather than cut, and so are passwords holding a NUL byte:
  // bcrypt would silently ignore everything past either point. On any error
  // passHash is left as it was and the caller must not store the account.
  // Takes about 70 ms: keep it off latency-critical threads.
  Result<void> SetPassword(std::string_view password);

  // Whether password matches passHash by the bcrypt comparison; false for
  // an account without a password and for a password SetPassword refuses.
  bool CheckPassword(std::string_view password) const;

  // "[Id=%d, Name=%s]", for messages.
  std::string String() const;

  bool operator==(const User&) const = default;
};

// One entry of the recently opened files.
struct RecentFile {
  std::string path;                                              // the file as the browser named it
  sources::LogId id = 0;                                         // the source it was opened through
  sources::LogProtocol protocol = sources::LogProtocol::kLocal;  // at the time of opening
  encoding::Time lastOpen;

  bool operator==(const RecentFile&) const = default;
};

// The list the dashboard shows holds at most this many entries, oldest
// first; the settings handlers keep it that short.
inline constexpr size_t kMaxRecentFiles = 7;

struct UserPreferences {
  ViewMode view = ViewMode::kModern;
  bool colorLines = true;  // colour each log line by its level
  std::vector<RecentFile> recentFiles;

  bool operator==(const UserPreferences&) const = default;
};

}  // namespace tarnwick::users
