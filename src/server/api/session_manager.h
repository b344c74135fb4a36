// The web sessions of the server: the session store over the session data
// file "sessions.dat" (opened at start-up), with the cookie "tarnwick_sid"
// that ties a browser to its session.
//
// Every operation but construction, Start and Stop is one transaction of the
// session data file: blocking, so request handlers run them on the worker
// pool. Thread-safe after construction; Start and Stop run on the server's
// controlling thread.
//
// The store's reaper and extender are PeriodicTasks: timers on the
// server's io_context whose runs go to the worker pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "kv/db.h"
#include "logging/logger.h"
#include "server/http/periodic_task.h"
#include "sessions/store.h"

namespace tarnwick::server {

// The cookie that carries the session id.
inline constexpr std::string_view kSessionCookieName = "tarnwick_sid";
// A session lives this long without use, and at most this long after login.
inline constexpr std::chrono::hours kActiveSessionDuration{24 * 30};
// The session value that names the logged-in user (the user id).
inline constexpr std::string_view kSessionUserKey = "user";

class SessionManager {
 public:
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Whether the session store exists. Without it nobody can log in, and
  // the access wrappers refuse every protected request while a user exists.
  bool HasStore() const { return store_ != nullptr; }

  // Starts the store's reaper and extender: their timers on timers, their
  // runs (transactions) on work. Nothing without a store.
  void Start(boost::asio::any_io_executor timers, boost::asio::any_io_executor work);
  // Stops the store's tasks (a run in progress is waited for) and closes
  // the session data file. Once.
  void Stop();

  // Logs the browser in as userId: its session gets a fresh id (a cookie id
  // it brought along is never kept), the value "user" and a new record; the
  // cookie lands in request.responseCookies. A live session the browser
  // had is deleted. Error: no store, or a write.
  Result<void> StartSession(uint32_t userId, sessions::RequestContext& request);
  // Logs the browser out: deletes the record its cookie names (if any) and
  // adds an expired, empty cookie. Error: the record could not be deleted;
  // then no cookie is added (the session still opens for its id).
  Result<void> EndSession(sessions::RequestContext& request);
  // The id of the live session the request's cookie names, recording the
  // use so that the extender moves its expiry forward; nullopt without a
  // store, a cookie or a live record.
  std::optional<std::string> ValidSession(const sessions::RequestContext& request);
  // Deletes every stored session but the one with id keep (empty: all).
  Result<void> ExpireOtherSessions(std::string keep);

 private:
  friend std::unique_ptr<SessionManager> NewSessionManager(logging::Logger* logger,
                                                           std::unique_ptr<kv::DB> db,
                                                           std::chrono::nanoseconds duration,
                                                           std::chrono::nanoseconds checkInterval);
  explicit SessionManager(logging::Logger* logger) : logger_(logger) {}

  logging::Logger* logger_;
  std::unique_ptr<kv::DB> db_;  // the session data file; null when it could not be opened
  std::unique_ptr<sessions::Store> store_;  // null without db_ or when it could not be made
  std::unique_ptr<PeriodicTask> reaper_;    // between Start and Stop
  std::unique_ptr<PeriodicTask> extender_;  // between Start and Stop
  bool started_ = false;
  bool stopped_ = false;
};

// The manager of the session data file db (sessions/session_file.h opens
// it; null leaves the manager without a file or a store): the store with
// the session cookie's options, whose reaper looks for expired sessions
// every checkInterval. Never fails: problems are logged and leave the
// manager without a store. logger is borrowed and must outlive the manager.
std::unique_ptr<SessionManager> NewSessionManager(
    logging::Logger* logger, std::unique_ptr<kv::DB> db, std::chrono::nanoseconds duration,
    std::chrono::nanoseconds checkInterval = sessions::kDefaultCheckInterval);

// The options of the session cookie for a session duration: path "/",
// Max-Age the duration in whole seconds, HttpOnly, SameSite=Lax (a page of
// another site cannot make the browser send it with a form post).
sessions::CookieOptions SessionCookieOptions(std::chrono::nanoseconds duration);

}  // namespace tarnwick::server
