/*
 * Keeps at most one user record and one preferences record under two fixed keys of a single
 * bucket, turned to and from bytes by the user codec. Reads run in a View transaction and writes
 * in an Update transaction; each body is a lambda that looks the bucket up again and hands its
 * result out through captured locals. Only initialize creates the bucket, so it has to succeed
 * before the other operations can find anything but the missing-bucket error. Changes to the
 * preferences go through updatePreferences, which reads, changes and writes inside one
 * transaction.
 */
#include "users/user_dao.h"

#include "base/format.h"
#include "users/user_codec.h"

namespace tarnwick::users {

namespace {

Error MissingBucket() {
  return Error(Format("could not find bucket: %s", kUserBucket), ErrorKind::kNotFound);
}

}  // namespace

Result<void> UserDao::initialize() {
  auto created = db_.Update([](kv::Tx& tx) -> Result<void> {
    auto bucket = tx.CreateBucketIfNotExists(kUserBucket);
    if (!bucket) return Fail(bucket.error());
    return Ok();
  });
  if (!created)
    return Fail(
        created.error().WithMessage(Format("could not create bucket: %v", created.error())));

  // Reads through the normal getter, so a record that cannot be decoded ends the start here
  // instead of being replaced by defaults.
  auto preferences = getUserPreferences();
  if (!preferences) return Fail(preferences.error());
  if (!preferences->has_value()) {
    // A failed write leaves the bucket without preferences; every change
    // then starts from the defaults, so the start-up need not stop for it.
    auto stored = updatePreferences(
        [](std::optional<UserPreferences> current) -> std::optional<UserPreferences> {
          // The check above ran in its own transaction, so the state is looked at again inside the
          // write; nullopt keeps a record stored in between.
          if (current) return std::nullopt;  // someone else was first
          return UserPreferences{};
        });
    if (!stored && logger_ != nullptr)
      logger_->Warnf("Could not store default preferences: %v", stored.error());
  }
  return Ok();
}

Result<void> UserDao::store(User& user) {
  // Works on a local id so that user stays untouched when the sequence, the encoding, the Put or
  // the commit fails; a new user is then still new and can be stored again.
  UserId id = user.id;
  auto stored = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kUserBucket);
    if (bucket == nullptr) return Fail(MissingBucket());
    if (id == 0) {
      auto sequence = bucket->NextSequence();
      if (!sequence) return Fail(sequence.error());
      id = static_cast<UserId>(*sequence);
    }
    // The encoded record must already carry the assigned id, which the caller's object does not
    // have yet.
    User record = user;
    record.id = id;
    auto encoded = EncodeUser(record);
    if (!encoded)
      return Fail(
          encoded.error().WithMessage(Format("Could not encode user: %v", encoded.error())));
    // The key is the same for every id, so storing a second new user replaces the first.
    if (auto ok = bucket->Put(kUserKey, *encoded); !ok) {
      return Fail(ok.error().WithMessage(Format("could not store user: %v", ok.error())));
    }
    return Ok();
  });
  if (!stored) return stored;
  user.id = id;
  return Ok();
}

Result<void> UserDao::updatePreferences(const PreferencesChange& change) {
  // Calling an empty std::function would throw, so it is turned away before a transaction starts.
  if (!change) return Fail("expected update function", ErrorKind::kInvalidArgument);
  return db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kUserBucket);
    if (bucket == nullptr) return Fail(MissingBucket());
    // Stays nullopt when the key is missing, which lets change tell "nothing stored" from stored
    // defaults.
    std::optional<UserPreferences> current;
    if (auto stored = bucket->Get(kPreferencesKey)) {
      auto decoded = DecodePreferences(*stored);
      // Stops before change runs, so damaged bytes are not overwritten by a record built from
      // defaults.
      if (!decoded) {
        if (logger_ != nullptr)
          logger_->Errorf("Could not decode preferences: %v", decoded.error());
        return Fail(decoded.error());
      }
      current = std::move(*decoded);
    }
    std::optional<UserPreferences> changed = change(std::move(current));
    if (!changed) return Ok();
    auto encoded = EncodePreferences(*changed);
    if (!encoded) {
      return Fail(
          encoded.error().WithMessage(Format("could not encode preferences: %v", encoded.error())));
    }
    if (auto ok = bucket->Put(kPreferencesKey, *encoded); !ok) {
      return Fail(ok.error().WithMessage(Format("could not update preferences: %v", ok.error())));
    }
    return Ok();
  });
}

Result<void> UserDao::deleteUser() {
  return db_.Update([](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kUserBucket);
    if (bucket == nullptr) return Fail(MissingBucket());
    return bucket->Delete(kUserKey);
  });
}

Result<std::optional<User>> UserDao::getUser() const {
  std::optional<User> user;
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kUserBucket);
    if (bucket == nullptr) return Fail(MissingBucket());
    auto stored = bucket->Get(kUserKey);
    // No record is a success with an empty optional, not an error; NewUserManager relies on this
    // to tell "no account" from "unreadable account".
    if (!stored) return Ok();
    auto decoded = DecodeUser(*stored);
    if (!decoded) {
      if (logger_ != nullptr) logger_->Errorf("Could not decode user: %v", decoded.error());
      return Fail(decoded.error());
    }
    user = std::move(*decoded);
    return Ok();
  });
  if (!read) return Fail(read.error());
  return user;
}

Result<std::optional<UserPreferences>> UserDao::getUserPreferences() const {
  std::optional<UserPreferences> preferences;
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kUserBucket);
    if (bucket == nullptr) return Fail(MissingBucket());
    auto stored = bucket->Get(kPreferencesKey);
    if (!stored) return Ok();
    auto decoded = DecodePreferences(*stored);
    if (!decoded) {
      if (logger_ != nullptr) logger_->Errorf("Could not decode preferences: %v", decoded.error());
      return Fail(decoded.error());
    }
    preferences = std::move(*decoded);
    return Ok();
  });
  if (!read) return Fail(read.error());
  return preferences;
}

}  // namespace tarnwick::users
