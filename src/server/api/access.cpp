#include "server/api/access.h"

#include <map>

#include "base/strings.h"
#include "server/api/auth_util.h"
#include "server/api/first_run.h"
#include "server/api/setup_handlers.h"
#include "server/http/replies.h"
#include "server/http/web_assets.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace {

using Cookies = std::map<std::string, std::string, std::less<>>;

// What the session check found out on the worker pool.
struct SessionCheck {
  bool allowed = false;
  RequestUser user;                       // anonymous unless a stored user was read
  std::string sessionId;                  // the live session, when one was checked
  std::vector<sessions::Cookie> cookies;  // the expired cookie of a refused request
};

SessionCheck CheckSession(SessionManager* sessionManager, users::UserManager* userManager,
                          const Cookies& cookies) {
  SessionCheck result;
  // Without a session store nobody can have logged in: a user exists, so
  // every protected request is refused.
  if (sessionManager == nullptr || !sessionManager->HasStore()) return result;
  sessions::RequestContext sessionRequest;
  sessionRequest.cookies = cookies;
  std::optional<std::string> live = sessionManager->ValidSession(sessionRequest);
  if (!live) {
    (void)sessionManager->EndSession(sessionRequest);
    result.cookies = std::move(sessionRequest.responseCookies);
    return result;
  }
  auto stored = userManager->GetUser();
  // An account that cannot be read lets nobody in, a session from before
  // included, until it is mended.
  if (!stored) return result;
  result.allowed = true;
  result.sessionId = std::move(*live);
  if (stored->has_value())
    result.user = RequestUser{(**stored).id, (**stored).name, (**stored).HasPassword()};
  return result;
}

}  // namespace

Handler AccessGuard::Wrap(const RouteRules& rules, Handler handler) const {
  // Static files pass every rule.
  if (rules.access == RouteAccess::kStatic && rules.origin == RouteOrigin::kAny &&
      rules.body == RouteBody::kAny) {
    return handler;
  }
  return [this, rules, handler = std::move(handler)](RequestContext& context) {
    return guarded(rules, handler, context);
  };
}

asio::awaitable<Reply> AccessGuard::guarded(const RouteRules& rules, const Handler& handler,
                                            RequestContext& context) const {
  const bool rest = rules.access == RouteAccess::kRest;
  // 1. Before a password is set only this machine gets in; the check comes
  // first, so a refused caller learns nothing from the other rules.
  if (rules.access != RouteAccess::kStatic && !context_.loginEnabled.load()) {
    const bool proxied = CameThroughProxy(context.request);
    auto host = context.request.find(http::field::host);
    std::string_view hostName =
        host == context.request.end() ? std::string_view() : std::string_view(host->value());
    if (!AllowedBeforePassword(context.remote.address(), hostName, proxied)) {
      context_.logger->Debugf("Refused %s from %s: no password is set", EscapeControl(context.path),
                              EscapeControl(context_.RemoteAddr(context)));
      if (rest) co_return EmptyResponse(context, http::status::forbidden);
      std::string text = "Error 403: Forbidden. " + FirstRunHint(port_());
      auto page =
          context_.assets->ErrorPageReply(context, http::status::forbidden, std::move(text));
      co_return co_await std::move(page);
    }
    // Even this machine needs the setup session: any of its accounts
    // reaches the loopback address. The setup link's token goes to the
    // setup page; pages go there too, REST calls get 401 (the dashboard
    // then reloads into the setup page).
    if (rules.access != RouteAccess::kSetup && !HasSetupSession(context_, context)) {
      if (rest) co_return EmptyReply(context, http::status::unauthorized, {});
      if (context.request.method() == http::verb::get && !context.FormValue("token").empty()) {
        co_return RedirectReply(
            context, "/tarnwick/setup?token=" + PercentEncode(context.FormValue("token"), ""));
      }
      co_return RedirectReply(
          context,
          "/tarnwick/setup" + RedirectParams(context.request.method(), context.request.target()));
    }
  }

  // 2. The session.
  if (rules.access == RouteAccess::kPage || rest) {
    SessionCheck access;
    access.allowed = true;
    users::UserManager* userManager = context_.userManager;
    if (userManager != nullptr && userManager->IsUserSet()) {
      SessionManager* sessionManager = context_.sessions.get();
      Cookies cookies = ParseCookies(context.request);
      auto check = context_.workers.Run([sessionManager, userManager, cookies] {
        return CheckSession(sessionManager, userManager, cookies);
      });
      access = co_await std::move(check);
    }
    if (!access.allowed) {
      if (rest) co_return EmptyReply(context, http::status::unauthorized, access.cookies);
      co_return RedirectReply(
          context,
          "/tarnwick/login" + RedirectParams(context.request.method(), context.request.target()),
          access.cookies);
    }
    context.user = access.user;
    context.sessionId = std::move(access.sessionId);
  }

  // 3. Where the call comes from.
  if (rules.origin == RouteOrigin::kSameOrigin && IsCrossSite(context.request)) {
    if (rest) co_return EmptyResponse(context, http::status::forbidden);
    // A page a person may land on (a logout link on another site): the
    // error page says what happened.
    auto page = context_.assets->ErrorReply(context, http::status::forbidden);
    co_return co_await std::move(page);
  }
  if (rules.origin == RouteOrigin::kNotIncludedElsewhere && FetchedByAnotherSite(context.request)) {
    co_return EmptyResponse(context, http::status::forbidden);
  }

  // 4. What the body is.
  if (rules.body == RouteBody::kJson && context.request.method() == http::verb::post) {
    auto type = context.request.find(http::field::content_type);
    if (type == context.request.end() || !IsJsonContentType(type->value())) {
      co_return EmptyResponse(context, http::status::unsupported_media_type);
    }
  }

  auto handle = handler(context);
  co_return co_await std::move(handle);
}

asio::awaitable<bool> SocketSessionLive(ServerContext& context, std::string sessionId) {
  SessionManager* sessionManager = context.sessions.get();
  users::UserManager* userManager = context.userManager;
  auto check = context.workers.Run([sessionManager, userManager, sessionId]() -> bool {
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

}  // namespace tarnwick::server
