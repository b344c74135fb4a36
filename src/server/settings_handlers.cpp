// The settings, preferences and recent-files endpoints. Every handler's
// store work (data-file transactions, the folder listing of a source, a
// bcrypt hash for a new password) runs in one job on the worker pool.
#include <boost/json/object.hpp>

#include "base/strings.h"
#include "server/admin_server.h"
#include "server/auth_util.h"
#include "server/settings_json.h"
#include "sources/log_descriptor_store.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace json = boost::json;

namespace {

// The answer of the preferences and recent-files endpoints.
json::object ResultJson() {
  json::object out;
  out["ok"] = true;
  out["msg"] = "";
  out["cause"] = "";
  return out;
}

// A JSON answer that also sets cookies (a deleted account signs its browser
// out).
StringResponse JsonWithCookies(const json::object& value, const RequestContext& context,
                               const std::vector<sessions::Cookie>& cookies) {
  StringResponse response(http::status::ok, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.set(http::field::cache_control, "no-cache");
  for (const sessions::Cookie& cookie : cookies) response.insert(http::field::set_cookie, cookie.String());
  response.body() = EncodeJson(value);
  response.prepare_payload();
  return response;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool EmptyAfterTrim(std::string_view text) { return std::ranges::all_of(text, IsBlank); }

}  // namespace

json::object AdminServer::settingsAsJson() {
  sources::LogDescriptors descriptors;
  if (descriptorStore_ != nullptr) {
    auto read = descriptorStore_->GetDescriptors(descriptors);
    if (!read) logger_->Warnf("Error reading descriptors: %v", read.error());
  }
  json::array list;
  for (const sources::LogDescriptor& descriptor : descriptors) list.emplace_back(logDescriptorToJson(descriptor));
  json::object logs;
  logs["descriptors"] = std::move(list);

  json::object login;
  login["username"] = "";
  login["pwd"] = false;
  if (userManager_ != nullptr) {
    auto user = userManager_->GetUser();
    if (user && user->has_value() && (*user)->HasPassword()) {
      login["username"] = (*user)->name;
      login["pwd"] = true;
    }
  }

  json::object out;
  out["ok"] = true;
  out["logs"] = std::move(logs);
  out["login"] = std::move(login);
  return out;
}

void AdminServer::updateUser(const RequestUser& signedIn, std::string name, std::string password,
                             const std::map<std::string, std::string, std::less<>>& cookies,
                             std::vector<sessions::Cookie>& responseCookies) {
  if (userManager_ == nullptr) return;
  auto own = cookies.find(kSessionCookieName);
  std::string callerSession = own == cookies.end() ? std::string() : own->second;
  auto expireOthers = [&](std::string keep) {
    if (sessionManager_ == nullptr) return;
    auto expired = sessionManager_->ExpireOtherSessions(std::move(keep));
    if (!expired) logger_->Warnf("Error expiring sessions: %v", expired.error());
    // Their sockets check at once rather than at their next ping.
    sessionSockets_.WakeAll();
  };

  if (EmptyAfterTrim(name)) {
    if (!password.empty()) return;
    auto reset = userManager_->ResetUser();
    if (!reset) {
      logger_->Errorf("Error resetting user: %v", reset.error());
      return;
    }
    loginEnabled_ = false;
    if (sessionManager_ != nullptr) {
      sessions::RequestContext sessionRequest;
      sessionRequest.cookies = cookies;
      sessionManager_->EndSession(sessionRequest);
      responseCookies = std::move(sessionRequest.responseCookies);
    }
    // No account, no sessions: a later account starts with none.
    expireOthers("");
    return;
  }
  // Saving the settings without touching the account.
  if (password.empty() && EqualFoldAscii(name, signedIn.name)) return;

  auto stored = userManager_->GetUser();
  if (!stored) {
    logger_->Errorf("Error fetching user: %v", stored.error());
    return;
  }
  users::User user = stored->value_or(users::User{});
  bool wasNew = user.IsNew();
  bool renamed = user.name != name;
  if (!password.empty()) {
    auto set = user.SetPassword(password);
    if (!set) {
      // A password bcrypt would cut (over 72 bytes, or with a NUL byte):
      // nothing is saved rather than an account whose password is not the
      // one typed.
      logger_->Warnf("Error updating user: %v", set.error());
      return;
    }
  }
  user.name = name;
  auto saved = userManager_->SaveUser(user);
  if (!saved) {
    logger_->Warnf("Error updating user: %v", saved.error());
    return;
  }
  loginEnabled_ = user.HasPassword();
  // A new password or name ends every other browser's session: a cookie
  // taken before the change must not outlive it.
  if (wasNew || renamed || !password.empty()) expireOthers(callerSession);
}

asio::awaitable<Reply> AdminServer::GetSettingsHandler(RequestContext& context) {
  auto read = workers_.Run([this] { return settingsAsJson(); });
  json::object answer = co_await std::move(read);
  co_return responseJson(answer, context);
}

asio::awaitable<Reply> AdminServer::SetSettingsHandler(RequestContext& context) {
  std::optional<SettingsUpdateJson> update = ParseSettingsUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  RequestUser signedIn = getUser(context).value_or(RequestUser{});
  auto cookies = ParseCookies(context.request);
  struct Saved {
    json::object answer;
    std::vector<sessions::Cookie> cookies;
  };
  auto save = workers_.Run([this, update = std::move(*update), signedIn, cookies]() -> Saved {
    if (descriptorStore_ != nullptr) {
      sources::LogDescriptors stored;
      (void)descriptorStore_->GetDescriptors(stored);  // a damaged record was logged; its password is lost
      sources::LogDescriptors list = logDescriptorsFromJson(update, stored);
      auto set = descriptorStore_->SetDescriptors(list);
      if (!set) logger_->Warnf("Error storing descriptors: %v", set.error());
    }
    Saved saved;
    updateUser(signedIn, update.username, update.pwd, cookies, saved.cookies);
    saved.answer = settingsAsJson();
    return saved;
  });
  Saved saved = co_await std::move(save);
  co_return JsonWithCookies(saved.answer, context, saved.cookies);
}

asio::awaitable<Reply> AdminServer::SetPreferencesHandler(RequestContext& context) {
  std::optional<PreferencesUpdateJson> update = ParsePreferencesUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  auto store = workers_.Run([this, update = std::move(*update)] {
    if (userManager_ == nullptr) return true;
    if (!update.viewMode.empty()) {
      auto set = userManager_->SetViewMode(users::ParseViewMode(update.viewMode));
      if (!set) logger_->Warnf("Error storing preferences: %v", set.error());
    }
    if (!update.colorLines.empty()) {
      auto set = userManager_->SetColorLines(update.colorLines == "true");
      if (!set) logger_->Warnf("Error storing preferences: %v", set.error());
    }
    return true;
  });
  co_await std::move(store);
  co_return responseJson(ResultJson(), context);
}

asio::awaitable<Reply> AdminServer::ClearRecentFiles(RequestContext& context) {
  auto clear = workers_.Run([this] {
    if (userManager_ != nullptr) (void)userManager_->SetRecentFiles({});
    return true;
  });
  co_await std::move(clear);
  co_return responseJson(ResultJson(), context);
}

void AdminServer::addToRecentFiles(sources::LogDescriptor descriptor, std::string path) {
  if (userManager_ == nullptr || descriptor.id == userLogDescriptor_.id) return;
  auto preferences = userManager_->GetUserPreferences();
  if (!preferences || !preferences->has_value()) return;
  auto files = AddRecentFile(std::move((*preferences)->recentFiles), descriptor, path, encoding::Time::Now());
  (void)userManager_->SetRecentFiles(std::move(files));
}

}  // namespace tarnwick::server
