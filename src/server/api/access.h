// The access wrappers of the routes, built from a route's rules (router.h):
//
//   1. Until a password is set, only this machine gets in (first_run.h):
//      pages get the 403 error page with how to set the password, REST
//      calls an empty 403. Static files are always served. This machine
//      needs the setup session too (setup_access.h): pages go to the setup
//      page, REST calls get 401.
//   2. kPage and kRest: once login is required, the request's cookie must
//      name a live session (a page goes to the login page, a REST call gets
//      401, with the cookie expired).
//   3. kSameOrigin: another site's Origin or Referer gets 403;
//      kNotIncludedElsewhere: a cross-site script include gets 403.
//   4. kJson: a POST whose body is not JSON gets 415.
//
// Session checks are transactions of the session data file: they run on
// the worker pool, never on a network thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "server/api/server_context.h"
#include "server/http/http_types.h"
#include "server/http/router.h"

namespace tarnwick::server {

class AccessGuard {
 public:
  // port tells the first-run hint which port to name.
  AccessGuard(ServerContext& context, std::function<int32_t()> port)
      : context_(context), port_(std::move(port)) {}

  // handler behind the wrappers that rules ask for.
  Handler Wrap(const RouteRules& rules, Handler handler) const;

 private:
  asio::awaitable<Reply> guarded(const RouteRules& rules, const Handler& handler,
                                 RequestContext& context) const;

  ServerContext& context_;
  std::function<int32_t()> port_;
};

// Whether the session a WebSocket was opened in is still live (always, while
// login is off). Runs the check on the worker pool.
asio::awaitable<bool> SocketSessionLive(ServerContext& context, std::string sessionId);

}  // namespace tarnwick::server
