// Storage of the user and the preferences in the bucket "userBucket" of the
// data file: one transaction per operation. Internal to the users module;
// callers go through UserManager.
#pragma once

#include <functional>
#include <optional>

#include "base/error.h"
#include "kv/db.h"
#include "logging/logger.h"
#include "users/user.h"

namespace tarnwick::users {

inline constexpr std::string_view kUserBucket = "userBucket";
inline constexpr std::string_view kUserKey = "user";
inline constexpr std::string_view kPreferencesKey = "preferences";

// Borrows the data file and the logger (null: nothing is logged); both must
// outlive it. Thread-safe as far as the data file is.
class UserDao {
 public:
  // Gets the stored preferences (or nullopt) and returns the record to
  // store, or nullopt to leave the bucket as it is.
  using PreferencesChange =
      std::function<std::optional<UserPreferences>(std::optional<UserPreferences>)>;

  UserDao(kv::DB& db, logging::Logger* logger) : db_(db), logger_(logger) {}

  // Creates the bucket and, when no preferences are stored, the default
  // ones. A preferences record that cannot be decoded is an error.
  Result<void> initialize();
  // Stores user under "user"; a new user (id 0) gets the bucket's next
  // sequence number, which is written back into user when the commit
  // succeeded.
  Result<void> store(User& user);
  // Runs change on the stored preferences in one write transaction, so two
  // changes never overwrite each other.
  Result<void> updatePreferences(const PreferencesChange& change);
  // Removing a missing user is no error.
  Result<void> deleteUser();

  Result<std::optional<User>> getUser() const;
  Result<std::optional<UserPreferences>> getUserPreferences() const;

 private:
  kv::DB& db_;
  logging::Logger* logger_;
};

}  // namespace tarnwick::users
