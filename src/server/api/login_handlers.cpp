#include "server/api/login_handlers.h"

#include <map>

#include "base/format.h"
#include "server/api/auth_util.h"
#include "server/http/replies.h"
#include "server/http/web_assets.h"
#include "users/password.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace {

using Cookies = std::map<std::string, std::string, std::less<>>;

// What a login attempt did on the worker pool.
struct LoginOutcome {
  bool success = false;
  std::vector<sessions::Cookie> cookies;
  // Set when the password was right but the session could not be stored:
  // the browser would arrive without one and be sent back, so it is told.
  std::string sessionError;
};

// The login page's text for a session that could not be stored.
std::string SessionNotStored(const Error& error) {
  return Format("Could not store the session: %v", error);
}

// Exactly one bcrypt per attempt, whatever is wrong with it: a name that is
// not the account's is checked against a dummy hash of the same cost, so
// the time of the answer does not tell a wrong name from a wrong password.
// Blocking.
PasswordVerdict CheckNameAndPassword(users::UserManager* userManager, logging::Logger* logger,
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
  const std::string hash =
      nameMatches ? user->passHash : users::DummyHash(user ? user->passHash : "");
  const bool passwordMatches = users::CheckPassword(hash, password);
  PasswordVerdict verdict;
  verdict.success = nameMatches && passwordMatches;
  if (verdict.success) verdict.userId = user->id;
  return verdict;
}

}  // namespace

asio::awaitable<Reply> LoginHandlers::loginPage(RequestContext& context, std::string userName,
                                                std::string errorMessage,
                                                std::vector<sessions::Cookie> cookies,
                                                http::status status) {
  TemplateData data = {
      {"UserName", userName},
      {"ErrorMessage", errorMessage},
      {"RedirUrl", context.FormValue("r")},
      {"JSBuild", context_.version},
      {"Hostname", context_.hostname},
  };
  auto render = context_.assets->Render("login.html", std::move(data));
  Result<std::string> page = co_await std::move(render);
  if (!page) {
    auto error = context_.assets->ErrorReply(context, http::status::internal_server_error);
    co_return co_await std::move(error);
  }
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "text/html; charset=utf-8");
  for (const sessions::Cookie& cookie : cookies)
    response.insert(http::field::set_cookie, cookie.String());
  response.body() = std::move(*page);
  response.prepare_payload();
  co_return Reply(std::move(response));
}

asio::awaitable<Reply> LoginHandlers::Login(RequestContext& context) {
  SessionManager* sessionManager = context_.sessions.get();
  users::UserManager* userManager = context_.userManager;
  logging::Logger* logger = context_.serviceLogger;
  Cookies cookies = ParseCookies(context.request);
  std::string returnTarget = context.FormValue("r");
  if (!IsLocalReturnTarget(returnTarget)) returnTarget = "/tarnwick";

  if (context.request.method() != http::verb::post) {
    // A user without a password is logged in by merely asking for the page.
    auto attempt = context_.workers.Run(
        [sessionManager, userManager, logger, cookies]() -> std::optional<LoginOutcome> {
          if (userManager == nullptr) return std::nullopt;
          auto stored = userManager->GetUser();
          if (!stored || !stored->has_value() || (*stored)->HasPassword()) return std::nullopt;
          LoginOutcome outcome;
          outcome.success = true;
          sessions::RequestContext sessionRequest;
          sessionRequest.cookies = cookies;
          auto started = sessionManager != nullptr
                             ? sessionManager->StartSession((*stored)->id, sessionRequest)
                             : Result<void>(Fail("the sessions file is not open"));
          if (!started) {
            logger->Errorf("Error saving session: %v", started.error());
            outcome.sessionError = SessionNotStored(started.error());
          }
          outcome.cookies = std::move(sessionRequest.responseCookies);
          return outcome;
        });
    std::optional<LoginOutcome> outcome = co_await std::move(attempt);
    if (auto own = cookies.find(kSessionCookieName); outcome && own != cookies.end()) {
      context_.sessionSockets.Wake(own->second);
    }
    if (!outcome) {
      auto page = loginPage(context, "", "", {});
      co_return co_await std::move(page);
    }
    if (!outcome->sessionError.empty()) {
      auto page =
          loginPage(context, "", outcome->sessionError, {}, http::status::service_unavailable);
      co_return co_await std::move(page);
    }
    co_return RedirectReply(context, returnTarget, outcome->cookies);
  }

  std::string name = context.FormValue("usr");
  std::string password = context.FormValue("pwd");
  auto own = cookies.find(kSessionCookieName);
  const std::string previousSession = own == cookies.end() ? std::string() : own->second;

  // An address in its back-off, or a queue of checks already full, gets
  // the answer of a wrong password without a check, as late as a check:
  // the same page and status, so that nothing tells why.
  auto verify = context_.passwordGate.Check(
      context_.loginWorkers, context.remote.address(), [userManager, logger, name, password] {
        return CheckNameAndPassword(userManager, logger, name, password);
      });
  PasswordVerdict check = co_await std::move(verify);

  const bool success = check.success;
  const uint32_t userId = check.userId;
  auto record =
      context_.workers.Run([sessionManager, logger, cookies, success, userId]() -> LoginOutcome {
        LoginOutcome outcome;
        outcome.success = success;
        sessions::RequestContext sessionRequest;
        sessionRequest.cookies = cookies;
        if (success) {
          auto started = sessionManager != nullptr
                             ? sessionManager->StartSession(userId, sessionRequest)
                             : Result<void>(Fail("the sessions file is not open"));
          if (!started) {
            logger->Errorf("Error saving session: %v", started.error());
            outcome.sessionError = SessionNotStored(started.error());
          }
        } else if (sessionManager != nullptr) {
          (void)sessionManager->EndSession(
              sessionRequest);  // a failed attempt ends no more than it can
        }
        outcome.cookies = std::move(sessionRequest.responseCookies);
        return outcome;
      });
  LoginOutcome outcome = co_await std::move(record);
  // Either way the session the browser brought has ended: its sockets go.
  if (!previousSession.empty()) context_.sessionSockets.Wake(previousSession);
  if (!outcome.success) {
    auto page =
        loginPage(context, name, "Incorrect password or username", std::move(outcome.cookies));
    co_return co_await std::move(page);
  }
  if (!outcome.sessionError.empty()) {
    // No cookie: the one the store could not keep would name no session.
    auto page =
        loginPage(context, name, outcome.sessionError, {}, http::status::service_unavailable);
    co_return co_await std::move(page);
  }
  co_return RedirectReply(context, returnTarget, outcome.cookies);
}

asio::awaitable<Reply> LoginHandlers::Logout(RequestContext& context) {
  SessionManager* sessionManager = context_.sessions.get();
  logging::Logger* logger = context_.serviceLogger;
  Cookies cookies = ParseCookies(context.request);
  struct Ended {
    std::vector<sessions::Cookie> cookies;
    std::string error;  // the session could not be deleted: it still opens
  };
  auto end = context_.workers.Run([sessionManager, logger, cookies]() -> Ended {
    Ended ended;
    if (sessionManager == nullptr) return ended;
    sessions::RequestContext sessionRequest;
    sessionRequest.cookies = cookies;
    if (auto done = sessionManager->EndSession(sessionRequest); !done) {
      logger->Errorf("Error ending session: %v", done.error());
      ended.error = Format("Could not end the session: %v", done.error());
    }
    ended.cookies = std::move(sessionRequest.responseCookies);
    return ended;
  });
  Ended ended = co_await std::move(end);
  if (!ended.error.empty()) {
    auto page = loginPage(context, "", ended.error, {}, http::status::service_unavailable);
    co_return co_await std::move(page);
  }
  if (auto own = cookies.find(kSessionCookieName); own != cookies.end())
    context_.sessionSockets.Wake(own->second);
  co_return RedirectReply(context, "/tarnwick/login", ended.cookies);
}

}  // namespace tarnwick::server
