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

#include "server/http_types.h"
#include "server/server_context.h"

namespace tarnwick::server {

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
  // Applies the account part of a settings save. Blocking. cookies are the
  // request's (its session is kept when other sessions end);
  // responseCookies receives the expired cookie when the account is deleted.
  void updateUser(const RequestUser& signedIn, std::string name, std::string password,
                  const std::map<std::string, std::string, std::less<>>& cookies,
                  std::vector<sessions::Cookie>& responseCookies);

  ServerContext& context_;
};

}  // namespace tarnwick::server
