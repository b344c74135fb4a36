// The pages: the dashboard and its start-up script, the help page, the
// redirects to the dashboard, and the static files.
#pragma once

#include "server/api/server_context.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

class PageHandlers {
 public:
  explicit PageHandlers(ServerContext& context) : context_(context) {}

  asio::awaitable<Reply> Home(RequestContext& context);
  asio::awaitable<Reply> Dashboard(RequestContext& context);
  asio::awaitable<Reply> DashboardRedirect(RequestContext& context);
  asio::awaitable<Reply> Help(RequestContext& context);
  // The start-up script: host name, page size, the user's preferences and
  // recent files.
  asio::awaitable<Reply> ResourcesJs(RequestContext& context);
  // A file of the web folder or the bundle, with ranges and conditional
  // requests.
  asio::awaitable<Reply> Static(RequestContext& context);

 private:
  ServerContext& context_;
};

}  // namespace tarnwick::server
