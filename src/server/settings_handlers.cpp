#include "server/admin_server.h"

namespace tarnwick::server {

asio::awaitable<Reply> AdminServer::GetSettingsHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::SetSettingsHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::SetPreferencesHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::ClearRecentFiles(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

void AdminServer::addToRecentFiles(sources::LogDescriptor, std::string) {}

}  // namespace tarnwick::server
