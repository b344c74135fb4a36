// The settings, preferences and recent-files endpoints. Every handler's
// store work (data-file transactions, a bcrypt hash for a new password)
// runs in one job on the worker pool; the check of the current password
// that a change of the account needs passes the server's PasswordGate
// first.
#pragma once

#include <boost/json/object.hpp>
#include <map>
#include <string>
#include <vector>

#include "server/api/server_context.h"
#include "server/http/http_types.h"
#include "users/user.h"

namespace tarnwick::server {

// A write the service could not make: a short code and the text the
// dashboard shows.
struct WriteFailure {
  std::string reason;
  std::string msg;
};

class SettingsHandlers {
 public:
  explicit SettingsHandlers(ServerContext& context) : context_(context) {}

  asio::awaitable<Reply> GetSettings(RequestContext& context);
  asio::awaitable<Reply> SetSettings(RequestContext& context);
  asio::awaitable<Reply> SetPreferences(RequestContext& context);
  asio::awaitable<Reply> ClearRecentFiles(RequestContext& context);

 private:
  // The settings answer. Blocking.
  boost::json::object settingsAsJson();
  // The account part of a settings save, decided and checked (a password
  // that cannot be hashed is refused) before anything is written.
  struct UserChange {
    enum Kind { kNone, kReset, kSave } kind = kNone;
    users::User user;  // kSave: the record to store
    bool wasNew = false;
    bool renamed = false;
    bool newPassword = false;
  };
  // Blocking. Errors: the stored user cannot be read, the password cannot
  // be hashed.
  Result<UserChange> planUserChange(const RequestUser& signedIn, std::string name,
                                    const std::string& password);
  // Stores the change. Blocking. cookies are the request's (its session is
  // kept when other sessions end); responseCookies receives the expired
  // cookie when the account is deleted.
  Result<void> applyUserChange(UserChange change,
                               const std::map<std::string, std::string, std::less<>>& cookies,
                               std::vector<sessions::Cookie>& responseCookies);

  ServerContext& context_;
};

}  // namespace tarnwick::server
