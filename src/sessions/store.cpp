/*
 * Keeps web sessions in a database bucket, keyed by session id, and ties them to requests through
 * a cookie. Get loads a session once per request through New and load; Save writes it back and
 * queues the cookie. Loading does not write to the database: the access time goes into
 * sessionsAccessed_, guarded by accessedMu_, and ExtendOnce later carries it into the records.
 * ReapOnce deletes records that have expired or cannot be decoded, a batch at a time. Both
 * durations are read at each check, so a change applies to stored sessions too.
 */
#include "sessions/store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "encoding/base58.h"

namespace tarnwick::sessions {

namespace {

using std::chrono::system_clock;

int64_t WholeSeconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Rounds down even before 1970: half a second before the epoch gives -1, where a plain cast would
// give 0.
int64_t UnixSeconds(system_clock::time_point point) {
  return std::chrono::floor<std::chrono::seconds>(point).time_since_epoch().count();
}

// Works in both directions, so a stored time that lies in the future, as after the clock was set
// back, also counts as distance.
int64_t AbsDifference(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

Result<std::string> NewSessionId() {
  unsigned char bytes[kSessionIdBytes];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    return Fail(Format("could not create session id: OpenSSL error %d",
                       static_cast<int64_t>(ERR_get_error())));
  }
  return encoding::EncodeBase58(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

// Session ids are bearer secrets and never reach a log. A line that must
// tell sessions apart shows this instead: the first 8 hex digits of the
// id's SHA-256.
std::string LogTag(std::string_view id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(id.data(), id.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 4)
    return "?";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0xf];
  }
  return tag;
}

// The id a request's cookie names, when it could be one of ours.
std::optional<std::string> CookieId(const RequestContext& request, std::string_view name) {
  auto cookie = request.cookies.find(name);
  if (cookie == request.cookies.end() || cookie->second.empty() ||
      cookie->second.size() > kMaxSessionIdSize) {
    return std::nullopt;
  }
  return cookie->second;
}

}  // namespace

Result<std::unique_ptr<kv::DB>> OpenSessionFile(const std::string& path) {
  kv::Options options;
  // Owner read and write only, as the keys in this file are the session ids themselves.
  options.fileMode = 0600;
  return kv::DB::Open(path, options);
}

Result<std::unique_ptr<Store>> NewWithoutCookieEncryption(kv::DB& db, Config config) {
  // Settles the config before the constructor turns its durations into seconds. A negative max age
  // has to go because Save takes one as an order to delete, so sessions with the default options
  // would never be stored.
  if (config.sessionOptions.path.empty()) config.sessionOptions.path = "/";
  if (config.sessionOptions.maxAge < 0) config.sessionOptions.maxAge = 0;
  if (config.activeSessionDuration <= std::chrono::nanoseconds::zero()) {
    config.activeSessionDuration = kDefaultActiveSessionDuration;
  }
  // Zero means no upper limit; expired and expiryTime skip that check then.
  if (config.maxSessionDuration < std::chrono::nanoseconds::zero()) {
    config.maxSessionDuration = std::chrono::nanoseconds::zero();
  }
  if (config.bucketName.empty()) config.bucketName = kDefaultBucketName;
  if (config.batchSize <= 0) config.batchSize = kDefaultBatchSize;
  if (config.checkInterval <= std::chrono::nanoseconds::zero())
    config.checkInterval = kDefaultCheckInterval;

  const std::string bucketName = config.bucketName;
  auto created = db.Update([&](kv::Tx& tx) -> Result<void> {
    auto bucket = tx.CreateBucketIfNotExists(bucketName);
    if (!bucket) return Fail(bucket.error());
    return Ok();
  });
  if (!created) return Fail(created.error());
  return std::unique_ptr<Store>(new Store(db, std::move(config)));
}

// The durations are read from config_, as config has been moved from by then; config_ must
// therefore stay declared ahead of them.
Store::Store(kv::DB& db, Config config)
    : config_(std::move(config)),
      db_(db),
      maxSessDurationSec_(WholeSeconds(config_.maxSessionDuration)),
      activeSessionDuration_(WholeSeconds(config_.activeSessionDuration)),
      clock_([] { return system_clock::now(); }) {}

Store::~Store() = default;

// Assigns without a lock, so call it before other threads use the store.
void Store::SetClockForTesting(Clock clock) { clock_ = std::move(clock); }

int64_t Store::nowSeconds() const { return UnixSeconds(clock_()); }

void Store::SetActiveSessionDuration(std::chrono::nanoseconds duration) {
  activeSessionDuration_.store(WholeSeconds(duration));
}

void Store::SetMaxSessionDuration(std::chrono::nanoseconds duration) {
  maxSessDurationSec_.store(WholeSeconds(duration));
}

// With an active duration of 1800 s and a last access at 1000, a session is live at 2799 and
// expired at 2800. The maximum duration counts from createdAt and is skipped when it is 0 or the
// caller passes false.
bool Store::expired(const SessionData& data, bool withMaxDuration) const {
  const int64_t now = nowSeconds();
  bool result = AbsDifference(now, data.lastAccessAt) >= activeSessionDuration_.load();
  const int64_t maxDuration = maxSessDurationSec_.load();
  if (!result && withMaxDuration && maxDuration != 0) {
    result = AbsDifference(now, data.createdAt) >= maxDuration;
  }
  if (result && config_.logger != nullptr) config_.logger->Debug("Session expired");
  return result;
}

// Gives the earlier of the two limits: last access 4000 + 1800 = 5800 against creation 1000 + 3600
// = 4600 gives 4600.
encoding::Time Store::expiryTime(const SessionData& data, bool withMaxDuration) const {
  int64_t expiry = data.lastAccessAt + activeSessionDuration_.load();
  const int64_t maxDuration = maxSessDurationSec_.load();
  if (withMaxDuration && maxDuration != 0) expiry = std::min(expiry, data.createdAt + maxDuration);
  return encoding::Time::FromUnix(expiry);
}

void Store::sessionAccessed(const std::string& id) {
  const auto now = clock_();
  std::unique_lock lock(accessedMu_);
  sessionsAccessed_[id] = now;
}

void Store::forgetAccess(const std::string& id) {
  std::unique_lock lock(accessedMu_);
  sessionsAccessed_.erase(id);
}

Store::GetResult Store::Get(RequestContext& request, std::string_view name) {
  auto cached = request.sessions.find(name);
  if (cached == request.sessions.end()) {
    NewResult made = New(request, name);
    // An error is cached with the session, so a later Get for the same name returns both again
    // without another load.
    RequestContext::CachedSession entry{std::make_unique<Session>(std::move(made.session)),
                                        std::move(made.error)};
    cached = request.sessions.emplace(std::string(name), std::move(entry)).first;
  }
  return GetResult{cached->second.session.get(), cached->second.error};
}

Store::NewResult Store::New(const RequestContext& request, std::string_view name) {
  NewResult result;
  result.session.name = std::string(name);
  result.session.options = config_.sessionOptions;
  result.session.isNew = true;
  std::optional<std::string> id = CookieId(request, name);
  if (!id) return result;
  result.session.id = std::move(*id);
  // A failed load still yields a new session, with the error beside it. Only a live one is marked
  // as not new and has its access recorded.
  auto found = load(result.session);
  if (!found) {
    result.error = found.error();
    return result;
  }
  if (*found) {
    result.session.isNew = false;
    sessionAccessed(result.session.id);
  }
  return result;
}

// False means no live record; an error means that the read or the decoding failed. No access is
// recorded here, so HasValidSession can use this without prolonging the session.
Result<bool> Store::load(Session& session) {
  std::optional<SessionData> data;
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    auto stored = bucket->Get(session.id);
    if (!stored) return Ok();
    auto decoded = DecodeSessionData(*stored);
    if (!decoded) return Fail(decoded.error());
    data = std::move(*decoded);
    return Ok();
  });
  if (!read) return Fail(read.error());
  if (!data) return false;
  if (expired(*data, true)) {
    // Drops the pending access so that ExtendOnce has nothing to do for this session. The record
    // itself is not deleted here.
    forgetAccess(session.id);
    return false;
  }
  session.values = std::move(data->values);
  return true;
}

Result<void> Store::write(const Session& session) {
  const int64_t now = nowSeconds();
  auto encoded = EncodeSessionData(
      SessionData{.values = session.values, .createdAt = now, .lastAccessAt = now});
  if (!encoded) return Fail(encoded.error());
  auto stored = db_.Update([&](kv::Tx& tx) -> Result<void> {
    auto bucket = tx.CreateBucketIfNotExists(config_.bucketName);
    if (!bucket) return Fail(bucket.error());
    return (*bucket)->Put(session.id, *encoded);
  });
  if (!stored) return stored;
  if (config_.logger != nullptr) config_.logger->Debug("Session started");
  return Ok();
}

Result<void> Store::erase(const std::string& id) {
  auto deleted = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    return bucket->Delete(id);
  });
  if (!deleted) return deleted;
  forgetAccess(id);
  if (config_.logger != nullptr) config_.logger->Debug("Session terminated");
  return Ok();
}

Result<void> Store::Save(RequestContext& request, Session& session) {
  // A negative max age ends the session: the record goes first, and the dropping cookie is queued
  // only if that worked. A session with no id has no record to delete, yet its cookie is still
  // queued.
  if (session.options.maxAge < 0) {
    if (!session.id.empty() && session.id.size() <= kMaxSessionIdSize) {
      if (auto ok = erase(session.id); !ok) return ok;
    }
    request.responseCookies.push_back(
        Cookie{.name = session.name, .value = "", .options = session.options});
    return Ok();
  }
  std::string id = session.id;
  if (id.empty()) {
    auto fresh = NewSessionId();
    if (!fresh) return Fail(fresh.error());
    id = std::move(*fresh);
  }
  // Works on a copy, so that a failed write does not leave a new session with an id it was never
  // stored under.
  Session toWrite = session;
  toWrite.id = id;
  if (auto ok = write(toWrite); !ok) return ok;
  session.id = std::move(id);
  // Appends without looking for an earlier cookie, so saving twice queues two.
  request.responseCookies.push_back(
      Cookie{.name = session.name, .value = session.id, .options = session.options});
  return Ok();
}

std::optional<std::string> Store::HasValidSession(const RequestContext& request,
                                                  std::string_view name) {
  Session session;
  std::optional<std::string> id = CookieId(request, name);
  if (!id) return std::nullopt;
  session.id = *id;
  auto found = load(session);
  if (!found || !*found) return std::nullopt;
  return id;
}

std::optional<encoding::Time> Store::SessionExpireTime(const RequestContext& request,
                                                       std::string_view name) {
  // There are three answers: nothing for an unusable cookie or a failed read, a default Time when
  // no record exists, otherwise the deadline. The record is not tested with expired, so the
  // deadline may lie in the past.
  std::optional<std::string> id = CookieId(request, name);
  if (!id) return std::nullopt;
  std::optional<SessionData> data;
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    auto stored = bucket->Get(*id);
    if (!stored) return Ok();
    auto decoded = DecodeSessionData(*stored);
    if (!decoded) return Fail(decoded.error());
    data = std::move(*decoded);
    return Ok();
  });
  if (!read) return std::nullopt;
  if (!data) return encoding::Time();
  return expiryTime(*data, true);
}

Result<void> Store::ExpireSessions(const std::function<bool(const SessionInfo&)>& filter) {
  if (!filter) return Fail("expected filter function", ErrorKind::kInvalidArgument);
  std::vector<std::string> ids;
  // Collects ids in a read transaction and deletes in a second one, so the caller's filter never
  // runs inside the write transaction.
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    kv::Cursor cursor = bucket->NewCursor();
    for (auto entry = cursor.First(); entry; entry = cursor.Next()) {
      if (entry->isBucket) continue;
      auto decoded = DecodeSessionData(entry->value);
      // The filter needs decoded values, so an unreadable record is passed over here and left to
      // ReapOnce.
      if (!decoded) continue;
      SessionInfo info{.id = std::string(entry->key), .values = std::move(decoded->values)};
      if (filter(info)) ids.push_back(std::move(info.id));
    }
    return Ok();
  });
  if (!read) return read;
  if (ids.empty()) return Ok();
  auto deleted = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    for (const std::string& id : ids) {
      if (config_.logger != nullptr) config_.logger->Infof("Purging session: %s", LogTag(id));
      if (auto ok = bucket->Delete(id); !ok) return ok;
    }
    return Ok();
  });
  for (const std::string& id : ids) forgetAccess(id);
  return deleted;
}

void Store::extend(const std::string& id, system_clock::time_point accessed) {
  auto extended = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    // Reads the record afresh, so a session deleted since the access is not brought back.
    auto stored = bucket->Get(id);
    if (!stored) return Ok();
    auto data = DecodeSessionData(*stored);
    if (!data) return Fail(data.error());
    // Only the active duration is tested here; the maximum duration is left to load and ReapOnce.
    if (expired(*data, false)) return Ok();
    const auto lag = accessed - system_clock::time_point(std::chrono::seconds(data->lastAccessAt));
    // Skips the write for small differences in either direction. A lag of exactly kExtendThreshold
    // is written, and a large negative one moves lastAccessAt back, as after a clock change.
    if (lag < kExtendThreshold && lag > -kExtendThreshold) return Ok();
    data->lastAccessAt = UnixSeconds(accessed);
    auto encoded = EncodeSessionData(*data);
    if (!encoded) return Fail(encoded.error());
    return bucket->Put(id, *encoded);
  });
  if (!extended && config_.logger != nullptr) {
    config_.logger->Warnf("Error extending session %s: %v", LogTag(id), extended.error());
  }
}

void Store::ExtendOnce() {
  std::vector<std::pair<std::string, system_clock::time_point>> accessed;
  {
    // Copies the map and lets go of the lock: extend writes to the database, and forgetAccess
    // takes accessedMu_ exclusively, which would deadlock with a shared lock still held here.
    std::shared_lock lock(accessedMu_);
    accessed.assign(sessionsAccessed_.begin(), sessionsAccessed_.end());
  }
  for (const auto& [id, when] : accessed) {
    extend(id, when);
    // An access recorded meanwhile goes too; the session's next request
    // records a new one.
    forgetAccess(id);
  }
}

// The reaper walks at most batchSize entries per tick, starting at the key
// where the previous tick stopped. That key is examined again (it may have
// been kept), so no entry is ever skipped, and a large bucket costs many
// short read transactions instead of one long one.
void Store::ReapOnce() {
  std::vector<std::string> doomed;
  std::vector<std::string> expiredIds;
  std::string nextResume;
  auto read = db_.View([&](kv::Tx& tx) -> Result<void> {
    doomed.clear();
    expiredIds.clear();
    nextResume.clear();
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    kv::Cursor cursor = bucket->NewCursor();
    int seen = 0;
    // With a batch of 3 and keys a to e, all kept, the ticks see a b c, then c d e, then e alone.
    // That last one ends short of the batch, leaves nextResume empty and so sends the next tick
    // back to the first key.
    for (auto entry = resumeKey_.empty() ? cursor.First() : cursor.Seek(resumeKey_); entry;
         entry = cursor.Next()) {
      if (entry->isBucket) continue;
      auto decoded = DecodeSessionData(entry->value);
      if (!decoded) {
        if (config_.logger != nullptr)
          config_.logger->Warnf("Removing session with invalid value: %v", decoded.error());
        doomed.emplace_back(entry->key);
      } else if (expired(*decoded, true)) {
        doomed.emplace_back(entry->key);
        expiredIds.emplace_back(entry->key);
      }
      if (++seen == config_.batchSize) {
        nextResume = std::string(entry->key);
        break;
      }
    }
    return Ok();
  });
  // resumeKey_ is untouched on this path, so the next tick retries the same stretch.
  if (!read) {
    if (config_.logger != nullptr)
      config_.logger->Warnf("Error fetching expired sessions: %v", read.error());
    return;
  }
  // Changed without a lock, so only one ReapOnce may run at a time.
  resumeKey_ = std::move(nextResume);
  for (const std::string& id : expiredIds) forgetAccess(id);
  if (doomed.empty()) return;

  auto deleted = db_.Update([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket(config_.bucketName);
    if (bucket == nullptr) return Ok();
    for (const std::string& id : doomed) {
      if (config_.logger != nullptr)
        config_.logger->Infof("Purging expired session: %s", LogTag(id));
      if (auto ok = bucket->Delete(id); !ok) return ok;
    }
    return Ok();
  });
  // A failure is only logged; records still in the bucket are met again on a later round through
  // it.
  if (!deleted && config_.logger != nullptr) {
    config_.logger->Warnf("Error removing expired sessions: %v", deleted.error());
  }
}

}  // namespace tarnwick::sessions
