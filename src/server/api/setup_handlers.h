// The setup page: where a browser on this machine presents the one-time
// setup token (setup_access.h) while the account has no password. It looks
// like the login page, with one field.
//
//   GET  /tarnwick/setup            the page
//   GET  /tarnwick/setup?token=...  presents the token (the link developer
//                                   mode prints)
//   POST /tarnwick/setup            presents the form's "token"
//
// A token that is right gives the setup session's cookie and a 302 to the
// return target "r" (or /tarnwick); a wrong one the page again with the
// reason, and it counts toward the login back-off of its address. Once a
// password is set the page sends the browser to the login page.
#pragma once

#include "server/api/server_context.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

class SetupHandlers {
 public:
  explicit SetupHandlers(ServerContext& context) : context_(context) {}

  asio::awaitable<Reply> Setup(RequestContext& context);

 private:
  asio::awaitable<Reply> setupPage(RequestContext& context, std::string errorMessage);
  asio::awaitable<Reply> present(RequestContext& context, std::string token,
                                 std::string returnTarget);

  ServerContext& context_;
};

// Whether the request carries the live setup session's cookie.
bool HasSetupSession(const ServerContext& server, const RequestContext& context);

}  // namespace tarnwick::server
