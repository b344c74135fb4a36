/*
 * Converts layout names and manages the account's password, keeping only its hash; an empty
 * passHash stands for no password.
 */
#include "users/user.h"

#include "base/format.h"
#include "base/strings.h"
#include "users/password.h"

namespace tarnwick::users {

std::string_view String(ViewMode mode) {
  switch (mode) {
    case ViewMode::kModern:
      return "Modern";
    case ViewMode::kClassic:
      return "Classic";
  }
  return "Unknown";
}

ViewMode ParseViewMode(std::string_view text) {
  for (ViewMode mode : {ViewMode::kModern, ViewMode::kClassic}) {
    // Names come from String, so both directions stay in step; "CLASSIC" gives kClassic.
    if (EqualFoldAscii(text, String(mode))) return mode;
  }
  return ViewMode::kModern;
}

Result<void> User::SetPassword(std::string_view password) {
  if (password.empty()) {
    passHash.clear();
    return Ok();
  }
  auto hash = HashPassword(password);
  if (!hash) return Fail(hash.error());
  passHash = std::move(*hash);
  return Ok();
}

bool User::CheckPassword(std::string_view password) const {
  // The users:: prefix is required, as the member of the same name hides the free function.
  return HasPassword() && users::CheckPassword(passHash, password);
}

std::string User::String() const { return Format("[Id=%d, Name=%s]", id, name); }

}  // namespace tarnwick::users
