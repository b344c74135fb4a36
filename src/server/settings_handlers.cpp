#include "server/settings_handlers.h"

#include "base/strings.h"
#include "server/auth_util.h"
#include "server/replies.h"
#include "server/settings_json.h"
#include "sources/log_descriptor_store.h"
#include "users/password.h"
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

// The answer of a save refused for its current password.
json::object WrongPasswordJson() {
  json::object out;
  out["ok"] = false;
  out["reason"] = "wrongPassword";
  out["msg"] = "The current password is not correct.";
  return out;
}

// Whether password is the stored account's, exactly as typed. Blocking:
// one bcrypt (a dummy one when there is no password to check against, so
// that every answer takes as long).
PasswordVerdict CheckCurrentPassword(users::UserManager* userManager, const std::string& password) {
  std::optional<users::User> user;
  if (userManager != nullptr) {
    auto stored = userManager->GetUser();
    if (stored) user = std::move(*stored);
  }
  const bool hasPassword = user && user->HasPassword();
  const std::string hash = hasPassword ? user->passHash : users::DummyHash("");
  PasswordVerdict verdict;
  verdict.success = users::CheckPassword(hash, password) && hasPassword;
  if (verdict.success) verdict.userId = user->id;
  return verdict;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Text of length zero counts as empty too, since all_of holds for an empty range.
bool EmptyAfterTrim(std::string_view text) { return std::ranges::all_of(text, IsBlank); }

}  // namespace

// Reads the stores afresh on every call. A failed read of the sources is logged, and the answer
// carries whatever was read up to then.
json::object SettingsHandlers::settingsAsJson() {
  sources::LogDescriptors descriptors;
  if (context_.descriptorStore != nullptr) {
    auto read = context_.descriptorStore->GetDescriptors(descriptors);
    if (!read) context_.logger->Warnf("Error reading descriptors: %v", read.error());
  }
  json::array list;
  for (const sources::LogDescriptor& descriptor : descriptors) list.emplace_back(logDescriptorToJson(descriptor));
  json::object logs;
  logs["descriptors"] = std::move(list);

  json::object login;
  // These values stand unless there is an account with a password. pwd is a flag in this
  // direction, so the password itself is never sent.
  login["username"] = "";
  login["pwd"] = false;
  if (context_.userManager != nullptr) {
    auto user = context_.userManager->GetUser();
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

void SettingsHandlers::updateUser(const RequestUser& signedIn, std::string name, std::string password,
                             const std::map<std::string, std::string, std::less<>>& cookies,
                             std::vector<sessions::Cookie>& responseCookies) {
  if (context_.userManager == nullptr) return;
  auto own = cookies.find(kSessionCookieName);
  std::string callerSession = own == cookies.end() ? std::string() : own->second;
  auto expireOthers = [&](std::string keep) {
    if (context_.sessions == nullptr) return;
    auto expired = context_.sessions->ExpireOtherSessions(std::move(keep));
    if (!expired) context_.logger->Warnf("Error expiring sessions: %v", expired.error());
    // Their sockets check at once rather than at their next ping.
    context_.sessionSockets.WakeAll();
  };

  if (EmptyAfterTrim(name)) {
    if (!password.empty()) return;
    auto reset = context_.userManager->ResetUser();
    if (!reset) {
      context_.logger->Errorf("Error resetting user: %v", reset.error());
      return;
    }
    // Open to this machine again, behind a new setup token.
    if (context_.loginEnabled.exchange(false)) context_.OpenSetup();
    if (context_.sessions != nullptr) {
      sessions::RequestContext sessionRequest;
      sessionRequest.cookies = cookies;
      context_.sessions->EndSession(sessionRequest);
      responseCookies = std::move(sessionRequest.responseCookies);
    }
    // No account, no sessions: a later account starts with none.
    expireOthers("");
    return;
  }
  // Saving the settings without touching the account.
  if (password.empty() && EqualFoldAscii(name, signedIn.name)) return;

  auto stored = context_.userManager->GetUser();
  if (!stored) {
    context_.logger->Errorf("Error fetching user: %v", stored.error());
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
      context_.logger->Warnf("Error updating user: %v", set.error());
      return;
    }
  }
  user.name = name;
  auto saved = context_.userManager->SaveUser(user);
  if (!saved) {
    context_.logger->Warnf("Error updating user: %v", saved.error());
    return;
  }
  const bool wasEnabled = context_.loginEnabled.exchange(user.HasPassword());
  if (user.HasPassword()) {
    context_.CloseSetup();
  } else if (wasEnabled) {
    context_.OpenSetup();
  }
  // A new password or name ends every other browser's session: a cookie
  // taken before the change must not outlive it.
  if (wasNew || renamed || !password.empty()) expireOthers(callerSession);
}

asio::awaitable<Reply> SettingsHandlers::GetSettings(RequestContext& context) {
  auto read = context_.workers.Run([this] { return settingsAsJson(); });
  json::object answer = co_await std::move(read);
  co_return JsonReply(answer, context);
}

asio::awaitable<Reply> SettingsHandlers::SetSettings(RequestContext& context) {
  std::optional<SettingsUpdateJson> update = ParseSettingsUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  RequestUser signedIn = context.user.value_or(RequestUser{});
  auto cookies = ParseCookies(context.request);

  // A change of the account asks for its current password, so that a
  // session alone (a cookie taken from a browser) cannot take the account
  // over. A wrong one counts toward the login back-off; nothing is saved.
  if (context_.loginEnabled.load() && ChangesAccount(update->username, update->pwd, signedIn.name)) {
    auto verify = context_.passwordGate.Check(context_.loginWorkers, context.remote.address(),
                                              [userManager = context_.userManager, current = update->currentPwd] {
                                                return CheckCurrentPassword(userManager, current);
                                              });
    PasswordVerdict verdict = co_await std::move(verify);
    if (!verdict.success) co_return JsonReply(WrongPasswordJson(), context);
  }
  struct Saved {
    json::object answer;
    std::vector<sessions::Cookie> cookies;
  };
  auto save = context_.workers.Run([this, update = std::move(*update), signedIn, cookies]() -> Saved {
    if (context_.descriptorStore != nullptr) {
      sources::LogDescriptors stored;
      (void)context_.descriptorStore->GetDescriptors(stored);  // a damaged record was logged; its password is lost
      sources::LogDescriptors list = logDescriptorsFromJson(update, stored);
      auto set = context_.descriptorStore->SetDescriptors(list);
      if (!set) context_.logger->Warnf("Error storing descriptors: %v", set.error());
    }
    Saved saved;
    updateUser(signedIn, update.username, update.pwd, cookies, saved.cookies);
    saved.answer = settingsAsJson();
    return saved;
  });
  Saved saved = co_await std::move(save);
  co_return JsonReply(saved.answer, context, saved.cookies);
}

asio::awaitable<Reply> SettingsHandlers::SetPreferences(RequestContext& context) {
  std::optional<PreferencesUpdateJson> update = ParsePreferencesUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  auto store = context_.workers.Run([this, update = std::move(*update)] {
    if (context_.userManager == nullptr) return true;
    // An empty member means unchanged, and the two preferences are stored independently: if the
    // first fails, the second is still tried.
    if (!update.viewMode.empty()) {
      auto set = context_.userManager->SetViewMode(users::ParseViewMode(update.viewMode));
      if (!set) context_.logger->Warnf("Error storing preferences: %v", set.error());
    }
    if (!update.colorLines.empty()) {
      // Any other text, such as "no" or "TRUE", switches the colours off.
      auto set = context_.userManager->SetColorLines(update.colorLines == "true");
      if (!set) context_.logger->Warnf("Error storing preferences: %v", set.error());
    }
    return true;
  });
  co_await std::move(store);
  co_return JsonReply(ResultJson(), context);
}

asio::awaitable<Reply> SettingsHandlers::ClearRecentFiles(RequestContext& context) {
  auto clear = context_.workers.Run([this] {
    if (context_.userManager != nullptr) (void)context_.userManager->SetRecentFiles({});
    return true;
  });
  // Awaited before the reply, so a client that reloads the list after the answer doesn't race with
  // the write.
  co_await std::move(clear);
  co_return JsonReply(ResultJson(), context);
}

}  // namespace tarnwick::server
