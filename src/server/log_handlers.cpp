#include "server/admin_server.h"

namespace tarnwick::server {

asio::awaitable<Reply> AdminServer::OpenLogHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::GetLogLinesHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::FetchLogStatusHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::ListFilesHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::ExportLogHandler(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::LogErrorFiles(RequestContext& context) {
  auto error = errorHandler(context, http::status::not_implemented);
  co_return co_await std::move(error);
}

}  // namespace tarnwick::server
