#include "sources/log_descriptor_store.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "kv/db.h"
#include "logging/logger.h"
#include "sources/aes.h"

namespace tarnwick::sources {

namespace {

constexpr std::string_view kDescriptorBucket = "logDescriptors";
constexpr std::string_view kKeyBucket = "m";
// The entry in bucket "m" that holds the record key. Part of the file
// format: a data file written with another name cannot find its key.
constexpr std::string_view kRecordKeyName = "tarnwick/logDescriptorStore/key1";
static_assert(kRecordKeyName.size() == 32);

// The key a source is stored under: its id, least significant byte first.
std::string IdKey(LogId id) {
  std::string key(4, '\0');
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
  return key;
}

// The outer stream of a record: one self-encoded value (type without a
// name) whose payload is the descriptor's own stream.
const encoding::ValueType& RecordType() {
  static const encoding::ValueType type = encoding::ValueType::SelfEncoded("");
  return type;
}

class LogDescriptorStoreImpl final : public LogDescriptorStore {
 public:
  LogDescriptorStoreImpl(kv::DB& db, logging::Logger& logger) : db_(db), logger_(logger) {}

  Result<void> initialize();

  Result<std::optional<LogDescriptor>> GetDescriptor(LogId id) override;
  Result<void> GetDescriptors(LogDescriptors& out) override;
  Result<void> SetDescriptors(const LogDescriptors& list) override;
  Result<void> SetNewFlag(LogId id, bool flag) override;

 private:
  Result<void> initKey();
  // Writes one record inside tx, assigning an id (and the new mark) to a
  // source without one.
  Result<void> store(kv::Bucket& bucket, LogDescriptor descriptor);
  Result<void> deleteAll(kv::Bucket& bucket);
  // The record of id inside tx; nullopt when not stored. Logs a record that
  // does not decode.
  Result<std::optional<LogDescriptor>> getById(kv::Bucket& bucket, LogId id);
  Result<std::string> descriptorToBytes(const LogDescriptor& descriptor) const;
  Result<LogDescriptor> descriptorFromBytes(std::string_view bytes) const;
  Error decodeFailed(const Error& err);

  kv::DB& db_;
  logging::Logger& logger_;
  // Shared by readers and SetNewFlag, exclusive for SetDescriptors. Taken
  // around data-file transactions only; nothing else is called under it.
  std::shared_mutex lock_;
  std::string encKey_;  // set once by initKey, read-only afterwards
  // Decoded records by id, so that a page request does not open, decrypt
  // and decode its source's record every time. Only this store writes the
  // records (the data file is locked to this process): the cache is
  // dropped by SetDescriptors and kept current by SetNewFlag.
  // A read that began before a change must not put the old record back:
  // it is cached only when no change committed meanwhile.
  std::mutex cacheMutex_;
  std::map<LogId, LogDescriptor> cache_;  // guarded by cacheMutex_
  uint64_t generation_ = 0;               // guarded by cacheMutex_; raised by every change
};

Error NoBucket(std::string_view name) { return Errorf("Could not find bucket: %s", name); }

Result<void> LogDescriptorStoreImpl::initialize() {
  Result<void> created = db_.Update([](kv::Tx& tx) -> Result<void> {
    for (std::string_view name : {kDescriptorBucket, kKeyBucket}) {
      if (Result<kv::Bucket*> b = tx.CreateBucketIfNotExists(name); !b) {
        return Fail(Errorf("Could not create bucket: %v", b.error()));
      }
    }
    return Ok();
  });
  if (!created) return created;
  return initKey();
}

Result<void> LogDescriptorStoreImpl::initKey() {
  return db_.Update([this](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kKeyBucket);
    if (bucket == nullptr) return Fail(NoBucket(kKeyBucket));
    if (std::optional<std::string_view> stored = bucket->Get(kRecordKeyName)) {
      // A key of another length would seal nothing and open nothing: every
      // save would fail later with a less telling message.
      if (stored->size() != kAesKeySize) {
        return Fail(Errorf("Could not init store: record key has %d bytes, want %d", stored->size(),
                           kAesKeySize));
      }
      encKey_ = std::string(*stored);  // a copy: the view ends with tx
      return Ok();
    }
    Result<std::string> key = NewAesKey();
    if (!key) return Fail(key.error());
    if (Result<void> put = bucket->Put(kRecordKeyName, *key); !put) {
      return Fail(Errorf("Could not init store: %v", put.error()));
    }
    encKey_ = *std::move(key);
    return Ok();
  });
}

Result<std::string> LogDescriptorStoreImpl::descriptorToBytes(
    const LogDescriptor& descriptor) const {
  Result<std::string> inner = descriptor.Encode();
  if (!inner) return Fail(Errorf("Could not encode log descriptor: %v", inner.error()));
  encoding::ValueWriter outer;
  outer.WriteSelfEncoded(RecordType(), *inner);
  return EncryptAes(encKey_, outer.Bytes());
}

// The descriptor of a record's outer stream, which must hold exactly one
// self-encoded value and nothing after it.
Result<LogDescriptor> DecodeRecordStream(std::string_view stream) {
  encoding::ValueReader outer(stream);
  Result<std::string_view> payload = outer.ReadSelfEncoded();
  if (!payload) return std::unexpected(payload.error());
  if (!outer.AtEnd()) return Fail("unexpected bytes after the record", ErrorKind::kCorrupt);
  return LogDescriptor::Decode(*payload);
}

Result<LogDescriptor> LogDescriptorStoreImpl::descriptorFromBytes(std::string_view bytes) const {
  Result<std::string> plain = DecryptAes(encKey_, bytes);
  if (plain) return DecodeRecordStream(*plain);
  // A record written before records were sealed is a plain value stream:
  // the definition of its record type, then one value of that type that
  // ends exactly at the last byte, holding a descriptor that decodes. A
  // sealed record (12 random nonce bytes, cipher text, a 16-byte tag) that
  // fails to open, being damaged or sealed under another key, practically
  // never has that form; it is an error, never read as plain text.
  Result<LogDescriptor> old = DecodeRecordStream(bytes);
  if (old) return old;
  return std::unexpected(plain.error());
}

Error LogDescriptorStoreImpl::decodeFailed(const Error& err) {
  logger_.Errorf("Could not decode logDescriptor: %v", err);
  return err;
}

Result<std::optional<LogDescriptor>> LogDescriptorStoreImpl::getById(kv::Bucket& bucket, LogId id) {
  std::optional<std::string_view> value = bucket.Get(IdKey(id));
  if (!value) return std::optional<LogDescriptor>();
  Result<LogDescriptor> d = descriptorFromBytes(*value);
  if (!d) return Fail(decodeFailed(d.error()));
  return std::optional<LogDescriptor>(*std::move(d));
}

Result<std::optional<LogDescriptor>> LogDescriptorStoreImpl::GetDescriptor(LogId id) {
  if (id == 0) return std::optional<LogDescriptor>();
  std::shared_lock guard(lock_);
  uint64_t generation = 0;
  {
    std::lock_guard cached(cacheMutex_);
    if (auto it = cache_.find(id); it != cache_.end())
      return std::optional<LogDescriptor>(it->second);
    generation = generation_;
  }
  std::optional<LogDescriptor> found;
  Result<void> viewed = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kDescriptorBucket);
    if (bucket == nullptr) return Fail(NoBucket(kDescriptorBucket));
    Result<std::optional<LogDescriptor>> d = getById(*bucket, id);
    if (!d) return Fail(d.error());
    found = *std::move(d);
    return Ok();
  });
  if (!viewed) return std::unexpected(viewed.error());
  if (found) {
    std::lock_guard cached(cacheMutex_);
    if (generation == generation_) cache_.insert_or_assign(id, *found);
  }
  return found;
}

Result<void> LogDescriptorStoreImpl::GetDescriptors(LogDescriptors& out) {
  out.clear();
  std::shared_lock guard(lock_);
  return db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kDescriptorBucket);
    if (bucket == nullptr) return Fail(NoBucket(kDescriptorBucket));
    return bucket->ForEach([&](const kv::Cursor::Entry& entry) -> Result<void> {
      if (entry.isBucket) return Ok();  // not ours; nothing to read
      Result<LogDescriptor> d = descriptorFromBytes(entry.value);
      if (!d) return Fail(decodeFailed(d.error()));
      out.push_back(*std::move(d));
      return Ok();
    });
  });
}

Result<void> LogDescriptorStoreImpl::store(kv::Bucket& bucket, LogDescriptor descriptor) {
  if (descriptor.id == 0) {
    Result<uint64_t> next = bucket.NextSequence();
    if (!next) return Fail(next.error());
    descriptor.id = static_cast<LogId>(*next);
    descriptor.isNew = true;
  }
  Result<std::string> bytes = descriptorToBytes(descriptor);
  if (!bytes) return Fail(bytes.error());
  if (Result<void> put = bucket.Put(IdKey(descriptor.id), *bytes); !put) {
    return Fail(Errorf("Could not store logDescriptor: %v", put.error()));
  }
  return Ok();
}

// Deletes by the keys themselves: a record that no longer decodes must not
// keep the user from saving a new set.
Result<void> LogDescriptorStoreImpl::deleteAll(kv::Bucket& bucket) {
  std::vector<std::string> keys;
  Result<void> listed = bucket.ForEach([&](const kv::Cursor::Entry& entry) -> Result<void> {
    if (!entry.isBucket) keys.emplace_back(entry.key);
    return Ok();
  });
  if (!listed) return listed;
  for (const std::string& key : keys) {
    if (Result<void> deleted = bucket.Delete(key); !deleted) {
      Error err = Errorf("Could not delete logDescriptor: %v", deleted.error());
      logger_.Error(err);
      return Fail(err);
    }
  }
  return Ok();
}

Result<void> LogDescriptorStoreImpl::SetDescriptors(const LogDescriptors& list) {
  std::unique_lock guard(lock_);
  {
    std::lock_guard cached(cacheMutex_);
    cache_.clear();
    ++generation_;
  }
  // One transaction for the deletion and every store: a failure, or a crash
  // half way, leaves the old set as it was.
  return db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kDescriptorBucket);
    if (bucket == nullptr) return Fail(NoBucket(kDescriptorBucket));
    if (Result<void> deleted = deleteAll(*bucket); !deleted) return deleted;
    for (const LogDescriptor& descriptor : list) {
      if (Result<void> stored = store(*bucket, descriptor); !stored) return stored;
    }
    return Ok();
  });
}

Result<void> LogDescriptorStoreImpl::SetNewFlag(LogId id, bool flag) {
  std::shared_lock guard(lock_);
  Result<void> updated = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(kDescriptorBucket);
    if (bucket == nullptr) return Fail(NoBucket(kDescriptorBucket));
    Result<std::optional<LogDescriptor>> d = getById(*bucket, id);
    if (!d) return Fail(d.error());
    if (!d->has_value()) return Ok();
    LogDescriptor changed = **d;
    changed.isNew = flag;
    Result<std::string> bytes = descriptorToBytes(changed);
    if (!bytes) return Fail(Errorf("Could not update logDescriptor: %v", bytes.error()));
    if (Result<void> put = bucket->Put(IdKey(id), *bytes); !put) {
      return Fail(Errorf("Could not update logDescriptor: %v", put.error()));
    }
    return Ok();
  });
  std::lock_guard cached(cacheMutex_);
  cache_.erase(id);
  ++generation_;
  return updated;
}

}  // namespace

Result<std::unique_ptr<LogDescriptorStore>> NewLogDescriptorStore(kv::DB& db,
                                                                  logging::Logger& logger) {
  auto store = std::make_unique<LogDescriptorStoreImpl>(db, logger);
  if (Result<void> ok = store->initialize(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<LogDescriptorStore>(std::move(store));
}

}  // namespace tarnwick::sources
