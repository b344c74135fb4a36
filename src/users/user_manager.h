// The user manager: the one account and the preferences, kept in the bucket
// "userBucket" of the data file.
//
// Thread-safe: request threads call it at any time. Each operation is one
// transaction of the data file; userSetMu_ guards only the cached flag and
// is never held across a transaction.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "kv/db.h"
#include "logging/logger.h"
#include "users/user.h"
#include "users/user_dao.h"

namespace tarnwick::users {

class UserManager {
 public:
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  // Whether a user record is stored (cached; kept up to date by SaveUser and
  // ResetUser). A record that could not be read at start counts as stored.
  bool IsUserSet() const;

  // Stores the account, new (id 0: it gets the next id, written back into
  // user) or changed. Errors: "invalid user: [Id=0, Name=]" for an empty
  // name, and the storage errors; then IsUserSet is unchanged.
  Result<void> SaveUser(User& user);
  // Deletes the account; the preferences stay.
  Result<void> ResetUser();

  // Each changes one field of the stored preferences in one transaction;
  // the other fields keep their stored values. When no preferences are
  // stored (only a damaged file lacks them) the defaults are stored with
  // the change.
  Result<void> SetViewMode(ViewMode mode);
  Result<void> SetColorLines(bool colorLines);
  // Both in one transaction: either both given change or neither does.
  // Neither given: nothing is written.
  Result<void> SetViewAndColorLines(std::optional<ViewMode> mode, std::optional<bool> colorLines);
  // Replaces the list as given.
  Result<void> SetRecentFiles(std::vector<RecentFile> files);
  // Replaces the list by what change makes of the stored one, in the same
  // transaction: two files opened at once both stay in the list.
  Result<void> ChangeRecentFiles(
      const std::function<std::vector<RecentFile>(std::vector<RecentFile>)>& change);

  // The stored account, or nullopt when there is none. A record that cannot
  // be decoded is logged ("Could not decode user: %v") and its error
  // returned.
  Result<std::optional<User>> GetUser() const { return userDao_.getUser(); }
  // The stored preferences, or nullopt; decode errors as for GetUser.
  Result<std::optional<UserPreferences>> GetUserPreferences() const {
    return userDao_.getUserPreferences();
  }

 private:
  friend Result<std::unique_ptr<UserManager>> NewUserManager(kv::DB&, logging::Logger*);
  UserManager(kv::DB& db, logging::Logger* logger) : userDao_(db, logger), logger_(logger) {}

  Result<void> changePreferences(const std::function<void(UserPreferences&)>& change);

  UserDao userDao_;
  logging::Logger* logger_;
  mutable std::mutex userSetMu_;
  bool userSet_ = false;  // guarded by userSetMu_
};

// Makes the bucket and the default preferences when missing, then reads
// whether a user is stored (a read error counts as one, and is logged:
// login then fails until the record is mended). db
// are borrowed and must outlive the manager; logger may be null. Errors:
// "could not create bucket: %v", and a preferences record that cannot be
// decoded; no manager is made then.
Result<std::unique_ptr<UserManager>> NewUserManager(kv::DB& db, logging::Logger* logger);

}  // namespace tarnwick::users
