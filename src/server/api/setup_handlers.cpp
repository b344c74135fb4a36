/*
 * Serves the setup page and trades a presented token for the setup session's cookie. Setup chooses
 * the path: to the login page when a login exists, to present when the request brings a token or
 * is a POST, onward when the browser already has the session, and otherwise to a blank form.
 * present asks the login throttle first and SetupAccess second, and falls back to setupPage with
 * an error text when either refuses.
 */
#include "server/api/setup_handlers.h"

#include "server/api/auth_util.h"
#include "server/api/setup_access.h"
#include "server/http/replies.h"
#include "server/http/web_assets.h"

namespace tarnwick::server {

namespace {

// What a browser reads after a token that is not the live one.
constexpr std::string_view kWrongToken =
    "Incorrect setup token. A token works once; restarting the service makes a new one.";

}  // namespace

bool HasSetupSession(const ServerContext& server, const RequestContext& context) {
  if (server.setup == nullptr) return false;
  auto cookies = ParseCookies(context.request);
  auto own = cookies.find(SetupAccess::kCookieName);
  return own != cookies.end() && server.setup->Admits(own->second);
}

asio::awaitable<Reply> SetupHandlers::setupPage(RequestContext& context, std::string errorMessage) {
  std::string returnTarget = context.FormValue("r");
  // An unacceptable target is cleared rather than replaced, so the form carries either a local
  // target or none; Setup puts in the default when the form comes back.
  if (!IsLocalReturnTarget(returnTarget)) returnTarget.clear();
  TemplateData data = {
      {"ErrorMessage", std::move(errorMessage)},
      {"RedirUrl", std::move(returnTarget)},
      {"TokenFile", context_.setup != nullptr ? context_.setup->FilePath() : std::string()},
      {"JSBuild", context_.version},
      {"Hostname", context_.hostname},
  };
  auto render = context_.assets->Render("setup.html", std::move(data));
  Result<std::string> page = co_await std::move(render);
  if (!page) {
    auto error = context_.assets->ErrorReply(context, http::status::internal_server_error);
    co_return co_await std::move(error);
  }
  StringResponse response(http::status::ok, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = std::move(*page);
  // Sets the Content-Length from the body, so it has to come after the body is filled.
  response.prepare_payload();
  co_return Reply(std::move(response));
}

asio::awaitable<Reply> SetupHandlers::present(RequestContext& context, std::string token,
                                              std::string returnTarget) {
  // Guessing a token costs what guessing a password costs: the same
  // back-off per address. A refused attempt is not compared at all.
  const asio::ip::address address = context.remote.address();
  // Stays empty both when the throttle refuses and when the token is wrong, so the browser gets
  // the same answer in either case. End is called only after a Begin that let the attempt through.
  std::optional<std::string> session;
  if (context_.loginThrottle.Begin(address, LoginThrottle::Clock::now())) {
    session = context_.setup->Redeem(token);
    context_.loginThrottle.End(address, session.has_value(), LoginThrottle::Clock::now());
  }
  if (!session) {
    context_.UserLogWarn(context, "A setup token was refused");
    auto page = setupPage(context, std::string(kWrongToken));
    co_return co_await std::move(page);
  }
  context_.serviceLogger->Info("A browser presented the setup token: the setup session began");
  co_return RedirectReply(context, returnTarget, {SetupAccess::SessionCookie(std::move(*session))});
}

asio::awaitable<Reply> SetupHandlers::Setup(RequestContext& context) {
  // Comes before any look at the token, and also guarantees that present finds a SetupAccess to
  // call.
  if (context_.loginEnabled.load() || context_.setup == nullptr)
    co_return RedirectReply(context, "/tarnwick/login");
  std::string returnTarget = context.FormValue("r");
  if (!IsLocalReturnTarget(returnTarget)) returnTarget = "/tarnwick";
  std::string token = context.FormValue("token");
  // A POST with an empty token is presented too and counts as a refused attempt; a GET with an
  // empty one just shows the form.
  if (!token.empty() || context.request.method() == http::verb::post) {
    auto presented = present(context, std::move(token), std::move(returnTarget));
    co_return co_await std::move(presented);
  }
  if (HasSetupSession(context_, context)) co_return RedirectReply(context, returnTarget);
  auto page = setupPage(context, "");
  co_return co_await std::move(page);
}

}  // namespace tarnwick::server
