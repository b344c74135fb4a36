/*
 * Binds browsers to records in the session data file through a cookie and keeps those records in
 * order over the server's life. NewSessionManager takes the open file and builds a store over it;
 * Start then puts two periodic tasks on that store, and Stop takes everything down in reverse. The
 * request methods share the store, and a null store is their sign that sessions are unavailable:
 * logins fail, checks find no session, and logout and bulk expiry succeed with nothing to do.
 */
#include "server/api/session_manager.h"

#include <utility>

namespace tarnwick::server {

sessions::CookieOptions SessionCookieOptions(std::chrono::nanoseconds duration) {
  sessions::CookieOptions options;
  options.path = "/";
  // The cast drops fractions of a second: 720 hours become 2592000, while 1.9 s would become 1.
  options.maxAge = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  options.secure = false;  // the server speaks plain HTTP
  options.httpOnly = true;
  options.sameSite = sessions::SameSite::kLax;
  return options;
}

std::unique_ptr<SessionManager> NewSessionManager(logging::Logger* logger,
                                                  std::unique_ptr<kv::DB> db,
                                                  std::chrono::nanoseconds duration,
                                                  std::chrono::nanoseconds checkInterval) {
  // The constructor is private, so std::make_unique cannot reach it; this friend function calls
  // new itself.
  std::unique_ptr<SessionManager> manager(new SessionManager(logger));
  if (db == nullptr) return manager;
  manager->db_ = std::move(db);

  // The user id is kept as an unsigned integer, a kind the session records
  // carry as they are: nothing to register.
  sessions::Config config;
  config.sessionOptions = SessionCookieOptions(duration);
  config.activeSessionDuration = duration;
  config.maxSessionDuration = duration;
  config.bucketName = "sessions";
  config.checkInterval = checkInterval;
  config.logger = logger;
  auto store = sessions::NewWithoutCookieEncryption(*manager->db_, std::move(config));
  if (!store) {
    logger->Errorf("Could not create session store: %v", store.error());
  } else {
    manager->store_ = std::move(*store);
  }
  return manager;
}

SessionManager::~SessionManager() { Stop(); }

void SessionManager::Start(boost::asio::any_io_executor timers, boost::asio::any_io_executor work) {
  if (store_ == nullptr || started_ || stopped_) return;
  started_ = true;
  sessions::Store* store = store_.get();
  // Both tasks capture the raw store pointer, which stays valid only because Stop ends them before
  // it resets store_.
  reaper_ = std::make_unique<PeriodicTask>(timers, work, store->GetConfig().checkInterval,
                                           [store] { store->ReapOnce(); });
  extender_ = std::make_unique<PeriodicTask>(timers, work, sessions::kExtendInterval,
                                             [store] { store->ExtendOnce(); });
  reaper_->Start();
  extender_->Start();
}

void SessionManager::Stop() {
  if (stopped_) return;
  // Set before the teardown, this also turns any later Start into a no-op and lets the destructor
  // call Stop again.
  stopped_ = true;
  if (reaper_) reaper_->Stop();
  if (extender_) extender_->Stop();
  reaper_.reset();
  extender_.reset();
  // The store goes before the file it was built over is closed.
  store_.reset();
  if (db_ != nullptr) (void)db_->Close();
  db_.reset();
}

Result<void> SessionManager::StartSession(uint32_t userId, sessions::RequestContext& request) {
  if (store_ == nullptr) return Fail("the sessions file is not open");
  sessions::Store::GetResult got = store_->Get(request, kSessionCookieName);
  sessions::Session& session = *got.session;
  // The session the browser had ends with the new login: whoever else holds
  // its id is logged out.
  if (!session.isNew) {
    // A copy takes the negative max age, so the session saved below keeps its own options.
    sessions::Session previous = session;
    previous.options.maxAge = -1;
    // Its expired cookie must not reach the browser after the new one.
    sessions::RequestContext scratch;
    // A failure here returns before the new login is saved, leaving request without a new cookie.
    if (auto ended = store_->Save(scratch, previous); !ended) return ended;
  }
  // A fresh id at every login: an id planted in the browser beforehand
  // (session fixation) never becomes a logged-in session.
  session.id.clear();
  session.values[std::string(kSessionUserKey)] = static_cast<uint64_t>(userId);
  return store_->Save(request, session);
}

Result<void> SessionManager::EndSession(sessions::RequestContext& request) {
  if (store_ == nullptr) return Ok();
  sessions::Store::NewResult made = store_->New(request, kSessionCookieName);
  sessions::Session& session = made.session;
  session.values.erase(std::string(kSessionUserKey));
  // Browsers replace a cookie only when name and path match, so the expired one starts from the
  // options used at login.
  session.options = store_->GetConfig().sessionOptions;
  session.options.path = "/";
  session.options.maxAge = -1;
  return store_->Save(request, session);
}

std::optional<std::string> SessionManager::ValidSession(const sessions::RequestContext& request) {
  if (store_ == nullptr) return std::nullopt;
  sessions::Store::NewResult made = store_->New(request, kSessionCookieName);
  // A cookie that names no live record yields a new session, which must not count as a login.
  if (made.error || made.session.isNew) return std::nullopt;
  return made.session.id;
}

Result<void> SessionManager::ExpireOtherSessions(std::string keep) {
  if (store_ == nullptr) return Ok();
  // The predicate picks what is deleted: with ids a, b and c and keep b, a and c go.
  return store_->ExpireSessions(
      [&keep](const sessions::SessionInfo& info) { return info.id != keep; });
}

}  // namespace tarnwick::server
