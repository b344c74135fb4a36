// The web-session store: browser sessions kept in a bucket of the session
// data file, each tied to a cookie whose value is the session id itself (32
// random bytes in base58; everything else stays on the server).
//
// Two periodic tasks belong to the store, run by its owner's timers (the
// server's io_context; the store has no thread): the extender, ExtendOnce
// every kExtendInterval, moves a session's last-access time forward when
// requests used it; the reaper, ReapOnce every checkInterval, deletes
// expired sessions in batches.
//
// Thread-safety: request threads, the extender and the reaper share the
// store. Records rely on the data file's transactions; the recent-access
// table has its own lock, never held across a transaction; the durations
// are atomics. ReapOnce is not run twice at once (the owner's timer waits
// for one run to end before the next).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "encoding/binary_time.h"
#include "kv/db.h"
#include "logging/logger.h"
#include "sessions/session.h"
#include "sessions/session_data.h"

namespace tarnwick::sessions {

// Defaults applied to a Config field left at zero (or below).
inline constexpr std::chrono::seconds kDefaultActiveSessionDuration{30 * 60};
inline constexpr std::string_view kDefaultBucketName = "sessions";
inline constexpr int kDefaultBatchSize = 100;
inline constexpr std::chrono::seconds kDefaultCheckInterval{60};
// The extender's period: often enough that an active session never lapses,
// rare enough to cost one write per active session per minute.
inline constexpr std::chrono::seconds kExtendInterval{60};
// An access younger than this is not worth a write: the session is far
// from expiring.
inline constexpr std::chrono::seconds kExtendThreshold{30};
// Random bytes of a session id: 256 bits cannot be guessed.
inline constexpr size_t kSessionIdBytes = 32;
// Longer than any id we issue (44 base58 characters for 32 bytes); a longer
// cookie value is not looked up.
inline constexpr size_t kMaxSessionIdSize = 64;

struct Config {
  CookieOptions sessionOptions;  // path "/" when empty; a negative max age becomes 0
  std::chrono::nanoseconds activeSessionDuration{0};  // <= 0: kDefaultActiveSessionDuration
  std::chrono::nanoseconds maxSessionDuration{0};     // <= 0: no limit
  std::string bucketName;                             // empty: "sessions"
  int batchSize = 0;                                  // <= 0: kDefaultBatchSize
  std::chrono::nanoseconds checkInterval{0};          // <= 0: kDefaultCheckInterval
  logging::Logger* logger = nullptr;                  // null: nothing is logged
};

// Handed to the filter of ExpireSessions.
struct SessionInfo {
  std::string id;
  Values values;
};

// Opens (creating with mode 0600) the session data file at path: session
// ids are bearer secrets, so nobody but the service's account may read it.
Result<std::unique_ptr<kv::DB>> OpenSessionFile(const std::string& path);

class Store {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A session always comes with the error, if any, of loading it: a
  // request whose cookie names a damaged record still gets a usable, new
  // session.
  struct NewResult {
    Session session;
    std::optional<Error> error;
  };
  struct GetResult {
    Session* session;  // owned by the request context
    std::optional<Error> error;
  };

  // The request's session named name, built with New on the first call and
  // kept in request.sessions (with New's error) for later calls of the same
  // request.
  GetResult Get(RequestContext& request, std::string_view name);
  // A fresh session with the store's options. With a cookie of that name
  // (no longer than kMaxSessionIdSize) the cookie's value becomes the id and
  // the stored session is loaded: a live one makes the session not new and
  // records the access. An absent or expired one leaves it new without
  // error; an undecodable one leaves it new and reports the decode error.
  NewResult New(const RequestContext& request, std::string_view name);
  // With a negative max age in the session's options: deletes the record
  // and adds a cookie with an empty value. Otherwise gives the session an id
  // when it has none, writes its record (both clocks restart) and adds the
  // cookie name=id. On error no cookie is added.
  Result<void> Save(RequestContext& request, Session& session);

  // The id of the live stored session the request's cookie names, or
  // nullopt.
  std::optional<std::string> HasValidSession(const RequestContext& request, std::string_view name);
  // When the session the cookie names expires (maximum duration applied):
  // nullopt without a cookie or when the lookup fails; the zero time for a
  // cookie that names no stored session.
  std::optional<encoding::Time> SessionExpireTime(const RequestContext& request,
                                                  std::string_view name);

  // Take effect at the next check; values are cut to whole seconds.
  void SetActiveSessionDuration(std::chrono::nanoseconds duration);
  void SetMaxSessionDuration(std::chrono::nanoseconds duration);

  // Deletes every stored session for which filter answers true; undecodable
  // records are skipped. Returns the first delete error.
  Result<void> ExpireSessions(const std::function<bool(const SessionInfo&)>& filter);

  // One tick of each task, called by the owner's timers (and tests).
  // Blocking: data-file transactions.
  void ExtendOnce();
  void ReapOnce();

  // Replaces the clock that tells now (default: the system clock).
  void SetClockForTesting(Clock clock);

  const Config& GetConfig() const { return config_; }

 private:
  friend Result<std::unique_ptr<Store>> NewWithoutCookieEncryption(kv::DB& db, Config config);
  Store(kv::DB& db, Config config);

  int64_t nowSeconds() const;
  // Loads the record under session.id into session; true when a live one
  // was found.
  Result<bool> load(Session& session);
  Result<void> write(const Session& session);
  Result<void> erase(const std::string& id);
  bool expired(const SessionData& data, bool withMaxDuration) const;
  encoding::Time expiryTime(const SessionData& data, bool withMaxDuration) const;
  void sessionAccessed(const std::string& id);
  void forgetAccess(const std::string& id);
  void extend(const std::string& id, std::chrono::system_clock::time_point accessed);

  Config config_;
  kv::DB& db_;
  const bool skipSessionCookieEncryption_ = true;  // always: ids are unguessable on their own
  std::atomic<int64_t> maxSessDurationSec_;
  std::atomic<int64_t> activeSessionDuration_;  // seconds
  Clock clock_;                                 // set before Start, read-only afterwards

  std::shared_mutex accessedMu_;
  // Last use of a session not yet written to its record.
  std::unordered_map<std::string, std::chrono::system_clock::time_point>
      sessionsAccessed_;  // guarded by accessedMu_

  std::string resumeKey_;  // the reaper's next start; touched by ReapOnce only
};

// Applies the defaults, converts the durations to whole seconds and creates
// the bucket when missing (one write transaction, whose error is
// returned). db is borrowed and must outlive the store; the store never
// closes it.
Result<std::unique_ptr<Store>> NewWithoutCookieEncryption(kv::DB& db, Config config);

}  // namespace tarnwick::sessions
