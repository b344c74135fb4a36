#include "server/api/settings_handlers.h"

#include "base/format.h"
#include "base/strings.h"
#include "server/api/auth_util.h"
#include "server/api/settings_json.h"
#include "server/http/replies.h"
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

// The answer of a write that did not happen: the dashboard shows msg.
json::object FailureJson(const WriteFailure& failure) {
  json::object out;
  out["ok"] = false;
  out["reason"] = failure.reason;
  out["msg"] = failure.msg;
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool EmptyAfterTrim(std::string_view text) { return std::ranges::all_of(text, IsBlank); }

}  // namespace

json::object SettingsHandlers::settingsAsJson() {
  sources::LogDescriptors descriptors;
  if (context_.descriptorStore != nullptr) {
    auto read = context_.descriptorStore->GetDescriptors(descriptors);
    if (!read) context_.logger->Warnf("Error reading descriptors: %v", read.error());
  }
  json::array list;
  for (const sources::LogDescriptor& descriptor : descriptors)
    list.emplace_back(logDescriptorToJson(descriptor));
  json::object logs;
  logs["descriptors"] = std::move(list);

  json::object login;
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

Result<SettingsHandlers::UserChange> SettingsHandlers::planUserChange(const RequestUser& signedIn,
                                                                      std::string name,
                                                                      const std::string& password) {
  UserChange change;
  if (context_.userManager == nullptr) return change;
  if (EmptyAfterTrim(name)) {
    if (password.empty()) change.kind = UserChange::kReset;
    return change;
  }
  // Saving the settings without touching the account.
  if (password.empty() && EqualFoldAscii(name, signedIn.name)) return change;

  auto stored = context_.userManager->GetUser();
  if (!stored) {
    context_.logger->Errorf("Error fetching user: %v", stored.error());
    return Fail(stored.error());
  }
  change.user = stored->value_or(users::User{});
  change.wasNew = change.user.IsNew();
  change.renamed = change.user.name != name;
  change.newPassword = !password.empty();
  if (change.newPassword) {
    // A password bcrypt would cut (over 72 bytes, or with a NUL byte): nothing
    // is saved rather than an account whose password is not the one typed.
    if (auto set = change.user.SetPassword(password); !set) {
      context_.logger->Warnf("Error updating user: %v", set.error());
      return Fail(set.error());
    }
  }
  change.user.name = std::move(name);
  change.kind = UserChange::kSave;
  return change;
}

Result<void> SettingsHandlers::applyUserChange(
    UserChange change, const std::map<std::string, std::string, std::less<>>& cookies,
    std::vector<sessions::Cookie>& responseCookies) {
  if (change.kind == UserChange::kNone) return Ok();
  auto own = cookies.find(kSessionCookieName);
  std::string callerSession = own == cookies.end() ? std::string() : own->second;
  auto expireOthers = [&](std::string keep) {
    if (context_.sessions == nullptr) return;
    auto expired = context_.sessions->ExpireOtherSessions(std::move(keep));
    if (!expired) context_.logger->Warnf("Error expiring sessions: %v", expired.error());
    // Their sockets check at once rather than at their next ping.
    context_.sessionSockets.WakeAll();
  };

  if (change.kind == UserChange::kReset) {
    auto reset = context_.userManager->ResetUser();
    if (!reset) {
      context_.logger->Errorf("Error resetting user: %v", reset.error());
      return reset;
    }
    // Open to this machine again, behind a new setup token.
    if (context_.loginEnabled.exchange(false)) context_.OpenSetup();
    if (context_.sessions != nullptr) {
      sessions::RequestContext sessionRequest;
      sessionRequest.cookies = cookies;
      (void)context_.sessions->EndSession(sessionRequest);
      responseCookies = std::move(sessionRequest.responseCookies);
    }
    // No account, no sessions: a later account starts with none.
    expireOthers("");
    return Ok();
  }
  auto saved = context_.userManager->SaveUser(change.user);
  if (!saved) {
    context_.logger->Warnf("Error updating user: %v", saved.error());
    return saved;
  }
  const bool wasEnabled = context_.loginEnabled.exchange(change.user.HasPassword());
  if (change.user.HasPassword()) {
    context_.CloseSetup();
  } else if (wasEnabled) {
    context_.OpenSetup();
  }
  // A new password or name ends every other browser's session: a cookie
  // taken before the change must not outlive it.
  if (change.wasNew || change.renamed || change.newPassword) expireOthers(callerSession);
  return Ok();
}

asio::awaitable<Reply> SettingsHandlers::GetSettings(RequestContext& context) {
  auto read = context_.workers.Run([this] { return settingsAsJson(); });
  json::object answer = co_await std::move(read);
  co_return JsonReply(answer, context);
}

// A save is applied whole or not at all: the account change is checked
// before anything is written, the sources are stored next, and when the
// account then cannot be stored the sources stored before are put back.
asio::awaitable<Reply> SettingsHandlers::SetSettings(RequestContext& context) {
  std::optional<SettingsUpdateJson> update = ParseSettingsUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  RequestUser signedIn = context.user.value_or(RequestUser{});
  auto cookies = ParseCookies(context.request);

  // A change of the account asks for its current password, so that a
  // session alone (a cookie taken from a browser) cannot take the account
  // over. A wrong one counts toward the login back-off; nothing is saved.
  if (context_.loginEnabled.load() &&
      ChangesAccount(update->username, update->pwd, signedIn.name)) {
    auto verify = context_.passwordGate.Check(
        context_.loginWorkers, context.remote.address(),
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
  auto save = context_.workers.Run([this, update = std::move(*update), signedIn,
                                    cookies]() -> Saved {
    Saved saved;
    Result<UserChange> change = planUserChange(signedIn, update.username, update.pwd);
    if (!change) {
      saved.answer =
          FailureJson({"userNotStored", Format("Could not store the user: %v", change.error())});
      return saved;
    }
    sources::LogDescriptors stored;
    bool storedWhole = false;
    bool sourcesStored = false;
    if (context_.descriptorStore != nullptr) {
      // A damaged record was logged; its password is lost.
      storedWhole = context_.descriptorStore->GetDescriptors(stored).has_value();
      sources::LogDescriptors list = logDescriptorsFromJson(update, stored);
      auto set = context_.descriptorStore->SetDescriptors(list);
      if (!set) {
        context_.logger->Warnf("Error storing descriptors: %v", set.error());
        saved.answer = FailureJson(
            {"sourcesNotStored", Format("Could not store the log sources: %v", set.error())});
        return saved;
      }
      sourcesStored = true;
    }
    if (auto applied = applyUserChange(std::move(*change), cookies, saved.cookies); !applied) {
      if (sourcesStored && storedWhole) {
        if (auto back = context_.descriptorStore->SetDescriptors(stored); !back) {
          context_.logger->Warnf("Error storing descriptors: %v", back.error());
        }
      }
      saved.answer =
          FailureJson({"userNotStored", Format("Could not store the user: %v", applied.error())});
      return saved;
    }
    saved.answer = settingsAsJson();
    return saved;
  });
  Saved saved = co_await std::move(save);
  co_return JsonReply(saved.answer, context, saved.cookies);
}

// Both preferences of a body change in one transaction, or neither does.
asio::awaitable<Reply> SettingsHandlers::SetPreferences(RequestContext& context) {
  std::optional<PreferencesUpdateJson> update = ParsePreferencesUpdate(context.request.body());
  if (!update) co_return EmptyResponse(context, http::status::bad_request);
  auto store = context_.workers.Run([this, update = std::move(*update)]() -> json::object {
    if (context_.userManager == nullptr) return ResultJson();
    std::optional<users::ViewMode> mode;
    if (!update.viewMode.empty()) mode = users::ParseViewMode(update.viewMode);
    std::optional<bool> colorLines;
    if (!update.colorLines.empty()) colorLines = update.colorLines == "true";
    auto set = context_.userManager->SetViewAndColorLines(mode, colorLines);
    if (!set) {
      context_.logger->Warnf("Error storing preferences: %v", set.error());
      return FailureJson(
          {"preferencesNotStored", Format("Could not store the preferences: %v", set.error())});
    }
    return ResultJson();
  });
  json::object answer = co_await std::move(store);
  co_return JsonReply(answer, context);
}

asio::awaitable<Reply> SettingsHandlers::ClearRecentFiles(RequestContext& context) {
  auto clear = context_.workers.Run([this]() -> json::object {
    if (context_.userManager == nullptr) return ResultJson();
    auto set = context_.userManager->SetRecentFiles({});
    if (!set) {
      context_.logger->Warnf("Error storing recent files: %v", set.error());
      return FailureJson(
          {"recentFilesNotStored", Format("Could not store the recent files: %v", set.error())});
    }
    return ResultJson();
  });
  json::object answer = co_await std::move(clear);
  co_return JsonReply(answer, context);
}

}  // namespace tarnwick::server
