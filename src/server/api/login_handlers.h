// Login and logout. Login is required exactly when the stored account has a
// password; a user without one is logged in by asking for the login page.
// Every session and user-store call is a transaction of a data file and a
// password check costs a bcrypt hash, so all of it runs on the worker
// pools, never on a network thread; password checks pass the server's
// PasswordGate (back-off per address, bounded queue).
#pragma once

#include <string>
#include <vector>

#include "server/api/server_context.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

class LoginHandlers {
 public:
  explicit LoginHandlers(ServerContext& context) : context_(context) {}

  // GET: the login page (or the session of a user without a password);
  // POST: checks the name and password.
  asio::awaitable<Reply> Login(RequestContext& context);
  asio::awaitable<Reply> Logout(RequestContext& context);

 private:
  asio::awaitable<Reply> loginPage(RequestContext& context, std::string userName,
                                   std::string errorMessage, std::vector<sessions::Cookie> cookies,
                                   http::status status = http::status::ok);

  ServerContext& context_;
};

}  // namespace tarnwick::server
