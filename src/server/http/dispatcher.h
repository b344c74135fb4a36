// From a request to its handler: refuses a request with two Host headers
// (400), decodes and cleans the path (a path that is not clean is
// redirected to its clean form), looks the route up (404, 405), and runs
// the handler, whose exception ends as a 500.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <stop_token>

#include "logging/logger.h"
#include "server/http/http_types.h"
#include "server/http/router.h"

namespace tarnwick::server {

class WebAssets;

class Dispatcher {
 public:
  // router's handlers are already wrapped in their access rules. assets
  // gives the error pages; inFlight is raised when the server gives up on
  // requests at shutdown.
  Dispatcher(Router router, const WebAssets& assets, logging::Logger& logger,
             std::stop_token inFlight)
      : router_(std::move(router)),
        assets_(assets),
        logger_(logger),
        inFlight_(std::move(inFlight)) {}

  // peerGone tells whether the client has hung up (see RequestContext).
  asio::awaitable<Reply> Dispatch(Request& request, asio::ip::tcp::endpoint remote,
                                  std::function<bool()> peerGone) const;

  const Router& Routes() const { return router_; }

 private:
  const Router router_;
  const WebAssets& assets_;
  logging::Logger& logger_;
  const std::stop_token inFlight_;
};

}  // namespace tarnwick::server
