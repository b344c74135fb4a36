// Login, logout and the access wrappers of the routes.
//
// Until the account has a password, only this machine may use the service
// (localUntilPassword, first_run.h). Login is required exactly when a user
// record exists. The wrappers then ask the session store whether the
// request's cookie names a live session; every session and user-store call
// is a transaction of a data file, and a password check costs a bcrypt
// hash, so all of it runs on the worker pool, never on a network thread.
#include <boost/beast/http/empty_body.hpp>

#include "server/admin_server.h"
#include "server/auth_util.h"
#include "server/first_run.h"
#include "users/password.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace {

using Cookies = std::map<std::string, std::string, std::less<>>;

// Paths whose POST body must be JSON. A page of another site can post a form
// whose body happens to be JSON, but only as text/plain or a form type.
constexpr std::string_view kJsonOnlyPaths[] = {
    "/tarnwick/rest/settings",
    "/tarnwick/rest/preferences",
    "/tarnwick/rest/files",
};

// The one GET that changes state: opening a log records it in the recent
// files.
constexpr std::string_view kOpenLogPath = "/tarnwick/rest/openLog";

void AddCookies(StringResponse& response, const std::vector<sessions::Cookie>& cookies) {
  for (const sessions::Cookie& cookie : cookies) response.insert(http::field::set_cookie, cookie.String());
}

StringResponse EmptyAnswer(const RequestContext& context, http::status status,
                           const std::vector<sessions::Cookie>& cookies = {}) {
  StringResponse response = EmptyResponse(context, status);
  AddCookies(response, cookies);
  response.prepare_payload();
  return response;
}

StringResponse RedirectTo(const RequestContext& context, std::string_view location,
                          const std::vector<sessions::Cookie>& cookies) {
  StringResponse response(http::status::found, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::location, location);
  AddCookies(response, cookies);
  response.prepare_payload();
  return response;
}

RequestUser ToRequestUser(const users::User& user) { return RequestUser{user.id, user.name, user.HasPassword()}; }

// Logins admitted at once beyond those being checked: a few seconds of
// bcrypt work. More fail unchecked rather than wait in a growing queue.
constexpr int kMaxWaitingLogins = 32;

// What the access check found out on the worker pool.
struct Access {
  bool allowed = false;
  RequestUser user;  // anonymous unless a stored user was read
  std::string sessionId;  // the live session, when one was checked
  std::vector<sessions::Cookie> cookies;  // the expired cookie of a refused request
};

// What a login attempt did on the worker pool.
struct LoginOutcome {
  bool success = false;
  std::vector<sessions::Cookie> cookies;
};

// What checking a typed name and password found.
struct PasswordCheck {
  bool success = false;
  uint32_t userId = 0;
};

// Exactly one bcrypt per attempt, whatever is wrong with it: a name that is
// not the account's is checked against a dummy hash of the same cost, so
// the time of the answer does not tell a wrong name from a wrong password.
// Blocking.
PasswordCheck CheckNameAndPassword(users::UserManager* userManager, logging::Logger* logger,
                                   const std::string& name, const std::string& password) {
  std::optional<users::User> user;
  if (userManager != nullptr) {
    auto stored = userManager->GetUser();
    if (!stored) {
      logger->Errorf("Error retrieving user: %v", stored.error());
    } else {
      user = std::move(*stored);
    }
  }
  // The password is checked as typed, blanks included.
  const bool nameMatches = user && user->HasPassword() && SameUserName(name, user->name);
  const std::string hash = nameMatches ? user->passHash : users::DummyHash(user ? user->passHash : "");
  const bool passwordMatches = users::CheckPassword(hash, password);
  PasswordCheck check;
  check.success = nameMatches && passwordMatches;
  if (check.success) check.userId = user->id;
  return check;
}

}  // namespace

Handler AdminServer::auth(Handler handler) {
  return [this, handler = std::move(handler)](RequestContext& context) { return guarded(handler, false, context); };
}

Handler AdminServer::authRest(Handler handler) {
  return [this, handler = std::move(handler)](RequestContext& context) { return guarded(handler, true, context); };
}

asio::awaitable<Reply> AdminServer::guarded(Handler handler, bool rest, RequestContext& context) {
  Access access;
  access.allowed = true;
  if (userManager_ != nullptr && userManager_->IsUserSet()) {
    SessionManager* sessionManager = sessionManager_.get();
    users::UserManager* userManager = userManager_;
    Cookies cookies = ParseCookies(context.request);
    auto check = workers_.Run([sessionManager, userManager, cookies]() -> Access {
      Access result;
      // Without a session store nobody can have logged in: a user exists,
      // so every protected request is refused.
      if (sessionManager == nullptr || !sessionManager->HasStore()) return result;
      sessions::RequestContext sessionRequest;
      sessionRequest.cookies = cookies;
      std::optional<std::string> live = sessionManager->ValidSession(sessionRequest);
      if (!live) {
        sessionManager->EndSession(sessionRequest);
        result.cookies = std::move(sessionRequest.responseCookies);
        return result;
      }
      auto stored = userManager->GetUser();
      // An account that cannot be read lets nobody in, a session from
      // before included, until it is mended.
      if (!stored) return result;
      result.allowed = true;
      result.sessionId = std::move(*live);
      if (stored->has_value()) result.user = ToRequestUser(**stored);
      return result;
    });
    access = co_await std::move(check);
  }
  if (!access.allowed) {
    if (rest) co_return EmptyAnswer(context, http::status::unauthorized, access.cookies);
    co_return RedirectTo(context, "/tarnwick/login" + getRedirectParams(context), access.cookies);
  }

  if (rest) {
    const http::verb method = context.request.method();
    // A call that changes state must come from our own pages.
    if ((method == http::verb::post || context.path == kOpenLogPath) && IsCrossSite(context.request)) {
      co_return EmptyAnswer(context, http::status::forbidden);
    }
    if (method == http::verb::post) {
      for (std::string_view path : kJsonOnlyPaths) {
        if (context.path != path) continue;
        auto type = context.request.find(http::field::content_type);
        if (type == context.request.end() || !IsJsonContentType(type->value())) {
          co_return EmptyAnswer(context, http::status::unsupported_media_type);
        }
      }
    }
  }

  context.user = access.user;
  context.sessionId = std::move(access.sessionId);
  auto handle = handler(context);
  co_return co_await std::move(handle);
}

Handler AdminServer::localUntilPassword(Handler handler, bool rest) {
  return [this, handler = std::move(handler), rest](RequestContext& context) {
    return firstRunGuarded(handler, rest, context);
  };
}

asio::awaitable<Reply> AdminServer::firstRunGuarded(Handler handler, bool rest, RequestContext& context) {
  if (!loginEnabled_.load()) {
    const bool proxied = context.request.find("Forwarded") != context.request.end() ||
                         context.request.find("X-Forwarded-For") != context.request.end();
    auto host = context.request.find(http::field::host);
    std::string_view hostName = host == context.request.end() ? std::string_view() : std::string_view(host->value());
    if (!AllowedBeforePassword(context.remote.address(), hostName, proxied)) {
      logger_->Debugf("Refused %s from %s: no password is set", EscapeControl(context.path),
                      EscapeControl(getRemoteAddr(context)));
      if (rest) co_return EmptyAnswer(context, http::status::forbidden);
      std::string text = "Error 403: Forbidden. " + FirstRunHint(Port());
      auto page = errorPage(context, http::status::forbidden, std::move(text));
      co_return co_await std::move(page);
    }
  }
  auto handle = handler(context);
  co_return co_await std::move(handle);
}

std::string AdminServer::getRedirectParams(const RequestContext& context) {
  return RedirectParams(context.request.method(), context.request.target());
}

asio::awaitable<Reply> AdminServer::loginPage(RequestContext& context, std::string userName,
                                              std::string errorMessage, std::vector<sessions::Cookie> cookies) {
  TemplateData data = {
      {"UserName", userName},
      {"ErrorMessage", errorMessage},
      {"RedirUrl", context.FormValue("r")},
      {"JSBuild", version_},
      {"Hostname", hostname_},
  };
  auto render = renderPage("login.html", std::move(data));
  Result<std::string> page = co_await std::move(render);
  if (!page) {
    auto error = errorHandler(context, http::status::internal_server_error);
    co_return co_await std::move(error);
  }
  StringResponse response(http::status::ok, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "text/html; charset=utf-8");
  AddCookies(response, cookies);
  response.body() = std::move(*page);
  response.prepare_payload();
  co_return Reply(std::move(response));
}

asio::awaitable<Reply> AdminServer::LoginHandler(RequestContext& context) {
  SessionManager* sessionManager = sessionManager_.get();
  users::UserManager* userManager = userManager_;
  logging::Logger* logger = tarnwickLogger_;
  Cookies cookies = ParseCookies(context.request);
  std::string returnTarget = context.FormValue("r");
  if (!IsLocalReturnTarget(returnTarget)) returnTarget = "/tarnwick";

  if (context.request.method() != http::verb::post) {
    // A user without a password is logged in by merely asking for the page.
    auto attempt = workers_.Run([sessionManager, userManager, logger, cookies]() -> std::optional<LoginOutcome> {
      if (userManager == nullptr) return std::nullopt;
      auto stored = userManager->GetUser();
      if (!stored || !stored->has_value() || (*stored)->HasPassword()) return std::nullopt;
      LoginOutcome outcome;
      outcome.success = true;
      sessions::RequestContext sessionRequest;
      sessionRequest.cookies = cookies;
      auto started = sessionManager != nullptr ? sessionManager->StartSession((*stored)->id, sessionRequest)
                                               : Result<void>(Fail("no session store"));
      if (!started) logger->Errorf("Error saving session: %v", started.error());
      outcome.cookies = std::move(sessionRequest.responseCookies);
      return outcome;
    });
    std::optional<LoginOutcome> outcome = co_await std::move(attempt);
    if (auto own = cookies.find(kSessionCookieName); outcome && own != cookies.end()) {
      sessionSockets_.Wake(own->second);
    }
    if (!outcome) {
      auto page = loginPage(context, "", "", {});
      co_return co_await std::move(page);
    }
    co_return RedirectTo(context, returnTarget, outcome->cookies);
  }

  // The form of another site's page must not log this browser in.
  if (IsCrossSite(context.request)) co_return EmptyAnswer(context, http::status::forbidden);
  std::string name = context.FormValue("usr");
  std::string password = context.FormValue("pwd");
  auto own = cookies.find(kSessionCookieName);
  const std::string previousSession = own == cookies.end() ? std::string() : own->second;

  // An address in its back-off, or a queue of checks already full, gets
  // the answer of a wrong password without a check: the same page and
  // status, so that nothing tells why.
  PasswordCheck check;
  const asio::ip::address address = context.remote.address();
  const bool admitted = loginsWaiting_.fetch_add(1) < kMaxWaitingLogins &&
                        loginThrottle_.Begin(address, LoginThrottle::Clock::now());
  if (admitted) {
    auto verify = loginWorkers_.Run([userManager, logger, name, password] {
      return CheckNameAndPassword(userManager, logger, name, password);
    });
    check = co_await std::move(verify);
    loginThrottle_.End(address, check.success, LoginThrottle::Clock::now());
  }
  loginsWaiting_.fetch_sub(1);

  const bool success = check.success;
  const uint32_t userId = check.userId;
  auto record = workers_.Run([sessionManager, logger, cookies, success, userId]() -> LoginOutcome {
    LoginOutcome outcome;
    outcome.success = success;
    sessions::RequestContext sessionRequest;
    sessionRequest.cookies = cookies;
    if (success) {
      auto started = sessionManager != nullptr ? sessionManager->StartSession(userId, sessionRequest)
                                               : Result<void>(Fail("no session store"));
      if (!started) logger->Errorf("Error saving session: %v", started.error());
    } else if (sessionManager != nullptr) {
      sessionManager->EndSession(sessionRequest);
    }
    outcome.cookies = std::move(sessionRequest.responseCookies);
    return outcome;
  });
  LoginOutcome outcome = co_await std::move(record);
  // Either way the session the browser brought has ended: its sockets go.
  if (!previousSession.empty()) sessionSockets_.Wake(previousSession);
  if (!outcome.success) {
    auto page = loginPage(context, name, "Incorrect password or username", std::move(outcome.cookies));
    co_return co_await std::move(page);
  }
  co_return RedirectTo(context, returnTarget, outcome.cookies);
}

asio::awaitable<bool> AdminServer::socketSessionLive(std::string sessionId) {
  SessionManager* sessionManager = sessionManager_.get();
  users::UserManager* userManager = userManager_;
  auto check = workers_.Run([sessionManager, userManager, sessionId]() -> bool {
    // While login is off a socket needs no session; once it is on, one
    // opened without a session has none.
    if (userManager == nullptr || !userManager->IsUserSet()) return true;
    if (sessionId.empty() || sessionManager == nullptr) return false;
    sessions::RequestContext sessionRequest;
    sessionRequest.cookies.emplace(std::string(kSessionCookieName), sessionId);
    return sessionManager->ValidSession(sessionRequest).has_value();
  });
  co_return co_await std::move(check);
}

asio::awaitable<Reply> AdminServer::LogoutHandler(RequestContext& context) {
  SessionManager* sessionManager = sessionManager_.get();
  Cookies cookies = ParseCookies(context.request);
  auto end = workers_.Run([sessionManager, cookies]() -> std::vector<sessions::Cookie> {
    if (sessionManager == nullptr) return {};
    sessions::RequestContext sessionRequest;
    sessionRequest.cookies = cookies;
    sessionManager->EndSession(sessionRequest);
    return std::move(sessionRequest.responseCookies);
  });
  std::vector<sessions::Cookie> expired = co_await std::move(end);
  if (auto own = cookies.find(kSessionCookieName); own != cookies.end()) sessionSockets_.Wake(own->second);
  co_return RedirectTo(context, "/tarnwick/login", expired);
}

}  // namespace tarnwick::server
