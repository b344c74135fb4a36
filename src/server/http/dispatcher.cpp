#include "server/http/dispatcher.h"

#include "server/http/net_util.h"
#include "server/http/web_assets.h"

namespace tarnwick::server {

asio::awaitable<Reply> Dispatcher::Dispatch(Request& request, asio::ip::tcp::endpoint remote,
                                            std::function<bool()> peerGone) const {
  // A request names one host: with two Host headers, the checks that read
  // one (first run, same origin) and whoever reads the other could disagree.
  if (request.count(http::field::host) > 1) {
    RequestContext context(request, "/", remote, inFlight_);
    auto error = assets_.ErrorReply(context, http::status::bad_request);
    co_return co_await std::move(error);
  }
  std::string_view target = request.target();
  // An absolute-form target ("http://host/path") counts by its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t question = target.find('?');
  std::string_view rawPath = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question);

  auto decoded = DecodePath(rawPath);
  if (!decoded || !decoded->starts_with('/')) {
    RequestContext context(request, "/", remote, inFlight_);
    auto error = assets_.ErrorReply(context, http::status::bad_request);
    co_return co_await std::move(error);
  }
  std::string cleaned = CleanPath(*decoded);
  if (cleaned != *decoded) {
    StringResponse response(http::status::moved_permanently, request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::location, EscapePath(cleaned) + std::string(query));
    response.prepare_payload();
    co_return Reply(std::move(response));
  }

  RequestContext context(request, cleaned, remote, inFlight_);
  context.peerGone = std::move(peerGone);
  Router::Lookup found = router_.Find(context.path, request.method());
  if (found.outcome == Router::Outcome::kMethodNotAllowed) {
    StringResponse response(http::status::method_not_allowed, request.version());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_return Reply(std::move(response));
  }
  if (found.outcome == Router::Outcome::kNotFound) {
    auto error = assets_.ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }

  // Exceptions (from Boost or JSON code in a handler) end here as a 500;
  // the catch block cannot await, so the answer follows it.
  std::string failure;
  try {
    auto handle = found.route->handler(context);
    Reply reply = co_await std::move(handle);
    co_return reply;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  logger_.Errorf("Error handling %s: %v", context.path, EscapeControl(failure));
  auto error = assets_.ErrorReply(context, http::status::internal_server_error);
  co_return co_await std::move(error);
}

}  // namespace tarnwick::server
