#include "settings/settings.h"

#include <cstring>
#include <optional>

#include "base/format.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "kv/db.h"
#include "logging/logger.h"

namespace tarnwick::settings {

namespace {

// Returned from inside a write transaction that has nothing to write: it
// rolls the transaction back, so the file is left exactly as it was. The
// caller knows it by a flag of its own and reports nothing further.
Error NothingToCommit() { return Error("nothing to commit"); }

// Puts the lowest byte first whatever the host's byte order: int32 258 becomes 02 01 00 00. The
// unsigned cast keeps shifts of negative values well defined. Files already written depend on this
// layout.
template <class T>
std::string LittleEndian(T value) {
  std::string bytes(sizeof(T), '\0');
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

// The size must match exactly, so an 8-byte entry is refused as an int32 and not cut short. Bytes
// are taken from the highest down: 02 01 00 00 gives 0, 0, 1, then 1 * 256 + 2 = 258. The uint8_t
// cast stops bytes of 0x80 and above from being sign-extended.
template <class T>
std::optional<T> FromLittleEndian(std::string_view bytes) {
  if (bytes.size() != sizeof(T)) return std::nullopt;
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<T>(bits);
}

// Accepts just these spellings; "yes", "tRUE" or a value with spaces gives nullopt, which Bool
// turns into the default.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

class SettingsStore final : public Settings {
 public:
  SettingsStore(kv::DB& db, logging::Logger& logger) : db_(db), logger_(logger) {}

  Result<void> initialize() {
    auto result = db_.Update([](kv::Tx& tx) -> Result<void> {
      auto bucket = tx.CreateBucketIfNotExists(kBucketName);
      if (!bucket) return Fail(bucket.error());
      return Ok();
    });
    if (!result)
      return Fail(
          result.error().WithMessage(Format("Could not create bucket: %v", result.error())));
    return Ok();
  }

  bool Bool(SettingKey key, bool defaultValue) override {
    auto value = getValue(key);
    if (!value) return defaultValue;
    return ParseBool(*value).value_or(defaultValue);
  }

  std::string Bytes(SettingKey key, std::string_view defaultValue) override {
    return getValue(key).value_or(std::string(defaultValue));
  }

  // Deletes and recreates the bucket in one transaction, so a failure in either step leaves the
  // old settings in place.
  void Clear() override {
    // Errors are logged after the transaction, not while it holds the writer.
    std::optional<Error> deleteError;
    std::optional<Error> createError;
    auto result = db_.Update([&](kv::Tx& tx) -> Result<void> {
      if (auto deleted = tx.DeleteBucket(kBucketName); !deleted) {
        deleteError = deleted.error();
        return deleted;
      }
      if (auto created = tx.CreateBucket(kBucketName); !created) {
        createError = created.error();
        return Fail(Errorf("Could not recreate bucket: %s", kBucketName));
      }
      return Ok();
    });
    // The result is a failure in all three cases, so the flags are checked first to tell which
    // step failed.
    if (deleteError) {
      logger_.Errorf("Could not delete bucket %s: %v", kBucketName, *deleteError);
    } else if (createError) {
      logger_.Errorf("Could not recreate bucket %s: %v", kBucketName, *createError);
    } else if (!result) {
      // Both steps went well but the commit failed: the old bucket stays.
      logger_.Errorf("Could not delete bucket %s: %v", kBucketName, result.error());
    }
  }

  // Closes the data file itself, which ends its use for the other stores that share it.
  Result<void> Close() override { return db_.Close(); }

  // Tells only that an entry was read; its bytes may still fail to decode as the wanted type. A
  // failed read counts as absent.
  bool Contains(SettingKey key) override { return getValue(key).has_value(); }

  // An entry that is not exactly 4 bytes, such as one written by SetInt64, gives the default
  // without a log line.
  int32_t Int(SettingKey key, int32_t defaultValue) override {
    auto value = getValue(key);
    if (!value) return defaultValue;
    return FromLittleEndian<int32_t>(*value).value_or(defaultValue);
  }

  int64_t Int64(SettingKey key, int64_t defaultValue) override {
    auto value = getValue(key);
    if (!value) return defaultValue;
    return FromLittleEndian<int64_t>(*value).value_or(defaultValue);
  }

  void Remove(SettingKey key) override {
    bool nothingToDo = false;
    auto result = db_.Update([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket(kBucketName);
      // Nothing to delete: leave the file untouched rather than commit an
      // empty transaction.
      if (bucket == nullptr || !bucket->Get(key)) {
        nothingToDo = true;
        return Fail(NothingToCommit());
      }
      return bucket->Delete(key);
    });
    // Update also fails on the deliberate rollback; the flag keeps the removal of an absent key
    // from being logged as an error.
    if (!result && !nothingToDo) {
      logger_.Errorf("Could not remove setting value for key [%v]", key);
    }
  }

  void SetBool(SettingKey key, bool value) override { setValue(key, value ? "true" : "false"); }
  void SetBytes(SettingKey key, std::string_view value) override { setValue(key, value); }
  void SetInt(SettingKey key, int32_t value) override { setValue(key, LittleEndian(value)); }
  void SetInt64(SettingKey key, int64_t value) override { setValue(key, LittleEndian(value)); }
  void SetString(SettingKey key, std::string_view value) override { setValue(key, value); }

  // The whole list is one entry, so setting it replaces every earlier string.
  void SetStrings(SettingKey key, std::span<const std::string> values) override {
    encoding::ValueWriter writer;
    writer.WriteStrings(values);
    setValue(key, writer.Bytes());
  }

  void SetTime(SettingKey key, const encoding::Time& value) override {
    auto bytes = encoding::EncodeTime(value);
    // Nothing has been written at this point, so an earlier entry for the key survives a failed
    // encoding.
    if (!bytes) {
      logger_.Errorf("Could not marshal time setting for key [%v]", key);
      return;
    }
    setValue(key, *bytes);
  }

  std::string String(SettingKey key, std::string_view defaultValue) override {
    return getValue(key).value_or(std::string(defaultValue));
  }

  // An empty result can mean a missing entry, one that does not decode, or a stored empty list.
  std::vector<std::string> Strings(SettingKey key) override {
    auto value = getValue(key);
    if (!value) return {};
    encoding::ValueReader reader(*value);
    return reader.ReadStrings().value_or(std::vector<std::string>{});
  }

  encoding::Time Time(SettingKey key, const encoding::Time& defaultValue) override {
    auto value = getValue(key);
    if (!value) return defaultValue;
    auto time = encoding::DecodeTime(*value);
    // Logged, unlike a number or boolean that does not decode, but the caller still gets the
    // default.
    if (!time) {
      logger_.Errorf("Could not unmarshal time setting for key [%v]", key);
      return defaultValue;
    }
    return *time;
  }

 private:
  // The entry's bytes, copied out of the read transaction (the file's
  // memory is valid only inside it); nullopt when the bucket or the key is
  // missing or the file could not be read.
  std::optional<std::string> getValue(SettingKey key) {
    std::optional<std::string> value;
    auto result = db_.View([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket(kBucketName);
      if (bucket == nullptr) return Ok();
      if (auto stored = bucket->Get(key)) value.emplace(*stored);
      return Ok();
    });
    // A read error looks the same as a missing entry to callers and is not logged.
    if (!result) return std::nullopt;
    return value;
  }

  // Does not recreate a missing bucket: the value is dropped and the loss logged, after the
  // transaction has ended.
  void setValue(SettingKey key, std::string_view bytes) {
    bool bucketMissing = false;
    auto result = db_.Update([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket(kBucketName);
      if (bucket == nullptr) {
        bucketMissing = true;
        return Fail(NothingToCommit());
      }
      return bucket->Put(key, bytes);
    });
    if (bucketMissing) {
      logger_.Errorf("Could not find bucket: %s", kBucketName);
    } else if (!result) {
      logger_.Errorf("Could not set setting value for key [%v]", key);
    }
  }

  kv::DB& db_;  // shared with the other stores of the data file
  logging::Logger& logger_;
};

}  // namespace

// Hands out the object only once its bucket exists. On failure the data file stays open and
// remains the caller's to close.
Result<std::unique_ptr<Settings>> NewSettings(kv::DB& db, logging::Logger& logger) {
  auto store = std::make_unique<SettingsStore>(db, logger);
  if (auto ok = store->initialize(); !ok) return Fail(ok.error());
  return std::unique_ptr<Settings>(std::move(store));
}

}  // namespace tarnwick::settings
