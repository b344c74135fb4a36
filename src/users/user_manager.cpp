/*
 * Puts a validated, typed interface over the storage class and caches whether an account exists,
 * so that this question needs no transaction. NewUserManager prepares the bucket and sets the flag
 * before anyone else holds the manager; later SaveUser and ResetUser write first and change the
 * flag only after success. The preference setters all pass through changePreferences, which edits
 * the stored record in one transaction.
 */
#include "users/user_manager.h"

#include "base/format.h"

namespace tarnwick::users {

Result<std::unique_ptr<UserManager>> NewUserManager(kv::DB& db, logging::Logger* logger) {
  // The constructor is private and open to this friend function only, so std::make_unique could
  // not call it.
  std::unique_ptr<UserManager> manager(new UserManager(db, logger));
  if (auto ok = manager->userDao_.initialize(); !ok) return Fail(ok.error());
  // A record that is there but cannot be read still guards the service:
  // nobody gets in until it is mended, rather than everybody.
  auto user = manager->userDao_.getUser();
  // A read error gives true, no record false, a record true; the error test comes first because a
  // failed result has no value to look into. No lock is needed, as no other thread can see the
  // manager yet.
  manager->userSet_ = !user || user->has_value();
  if (!user && logger != nullptr) {
    logger->Errorf("Could not read the user; login is refused until it is mended: %v",
                   user.error());
  }
  return manager;
}

bool UserManager::IsUserSet() const {
  std::lock_guard lock(userSetMu_);
  return userSet_;
}

Result<void> UserManager::SaveUser(User& user) {
  if (user.name.empty())
    return Fail(Format("invalid user: %v", user.String()), ErrorKind::kInvalidArgument);
  if (auto ok = userDao_.store(user); !ok) return ok;
  std::lock_guard lock(userSetMu_);
  userSet_ = true;
  return Ok();
}

Result<void> UserManager::ResetUser() {
  if (auto ok = userDao_.deleteUser(); !ok) return ok;
  std::lock_guard lock(userSetMu_);
  userSet_ = false;
  return Ok();
}

Result<void> UserManager::changePreferences(const std::function<void(UserPreferences&)>& change) {
  return userDao_.updatePreferences([&](std::optional<UserPreferences> current) {
    // A missing record becomes the defaults here, so each change callback gets a complete record
    // and sets only its own field.
    UserPreferences preferences = current.value_or(UserPreferences{});
    change(preferences);
    return std::optional<UserPreferences>(std::move(preferences));
  });
}

Result<void> UserManager::SetViewMode(ViewMode mode) {
  return changePreferences([mode](UserPreferences& preferences) { preferences.view = mode; });
}

Result<void> UserManager::SetColorLines(bool colorLines) {
  return changePreferences(
      [colorLines](UserPreferences& preferences) { preferences.colorLines = colorLines; });
}

Result<void> UserManager::SetViewAndColorLines(std::optional<ViewMode> mode,
                                               std::optional<bool> colorLines) {
  if (!mode && !colorLines) return Ok();
  return changePreferences([mode, colorLines](UserPreferences& preferences) {
    if (mode) preferences.view = *mode;
    if (colorLines) preferences.colorLines = *colorLines;
  });
}

Result<void> UserManager::SetRecentFiles(std::vector<RecentFile> files) {
  return changePreferences(
      [&files](UserPreferences& preferences) { preferences.recentFiles = files; });
}

Result<void> UserManager::ChangeRecentFiles(
    const std::function<std::vector<RecentFile>(std::vector<RecentFile>)>& change) {
  return changePreferences([&change](UserPreferences& preferences) {
    // The old list may be moved out because the result of change replaces it at once.
    preferences.recentFiles = change(std::move(preferences.recentFiles));
  });
}

}  // namespace tarnwick::users
