#include "server/admin_server.h"

namespace tarnwick::server {

asio::awaitable<Reply> AdminServer::FollowLogLinesHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

}  // namespace tarnwick::server
