// Following a log over a WebSocket: one follower per connection, its pages
// sent as they come, pings every 30 seconds.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <charconv>

#include "engine/local_virtual_file.h"
#include "engine/log_watcher_handler.h"
#include "server/access.h"
#include "server/log_handlers.h"
#include "server/replies.h"
#include "server/log_access.h"
#include "server/page_json.h"
#include "server/log_socket.h"

namespace tarnwick::server {

namespace json = boost::json;

asio::awaitable<Reply> LogHandlers::Follow(RequestContext& context) {
  const std::optional<int32_t> lineCount = ParseDecimal<int32_t>(context.FormValue("lineCount"));
  if (!lineCount) co_return EmptyResponse(context, http::status::bad_request);
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) co_return EmptyResponse(context, http::status::bad_request);
  if (!*found) co_return EmptyResponse(context, http::status::not_found);
  sources::LogDescriptor descriptor = **found;

  // Only what is read in place can be followed: a local file of the source
  // or a file over SSH. A downloaded log's remote path is never opened as
  // a local one.
  std::optional<std::string> path;
  if (descriptor.IsLocal()) {
    auto own = context_.workers.Run([descriptor, file] { return OwnedLocalPath(descriptor, file); });
    path = co_await std::move(own);
    if (!path) co_return EmptyResponse(context, http::status::not_found);
  } else if (descriptor.protocol == sources::LogProtocol::kSsh) {
    auto own = context_.workers.Run([this, descriptor, file] { return sshPath(descriptor, file); });
    path = co_await std::move(own);
    if (!path) co_return EmptyResponse(context, http::status::not_found);
  } else {
    co_return EmptyResponse(context, http::status::not_found);
  }
  if (!UpgradeOriginAllowed(context.request)) co_return EmptyResponse(context, http::status::forbidden);
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<SessionSockets::Slot> slot = context_.sessionSockets.Open(context.sessionId, executor);
  if (!slot) co_return EmptyResponse(context, http::status::too_many_requests);
  const int32_t count = *lineCount;
  co_return Reply::Upgrade([this, descriptor, path, count, slot](beast::tcp_stream& stream, Request request) {
    return followSocket(stream, std::move(request), descriptor, path, count, slot);
  });
}

asio::awaitable<void> LogHandlers::followSocket(beast::tcp_stream& stream, Request request,
                                                sources::LogDescriptor descriptor, std::optional<std::string> path,
                                                int32_t lineCount, std::shared_ptr<SessionSockets::Slot> slot) {
  using namespace asio::experimental::awaitable_operators;
  auto socket = std::make_shared<LogSocket>(stream);
  auto accept = socket->Accept(std::move(request));
  if (!co_await std::move(accept)) co_return;

  std::shared_ptr<engine::LogWatcherHandler> watcher;
  bool following = false;
  if (path) {
    // Its timer on the network threads, its reads on the worker pool.
    watcher = engine::LogWatcherHandler::NewWatcher(context_.network);
    watcher->SetReadExecutor(context_.workers.Executor());
    // Change notices exist for local files only; a file over SSH is polled.
    if (descriptor.IsLocal()) watcher->SetChangeNotifier(context_.changeNotifier);
    watcher->SetVirtualFile(newVirtualFile(descriptor, *path));
    watcher->SetLineCount(lineCount);
    // One text per page, shared by the followers of the file at one place.
    watcher->SetPageEncoder(std::to_string(static_cast<int>(descriptor.protocol)) + ':' + *path,
                            [descriptor, path](const engine::LogLines& page) {
                              return PageJson(page, descriptor, *path);
                            });
    // The first open may block (a mount that hangs): never on a network
    // thread.
    auto start = context_.workers.Run([watcher] { return watcher->Start().has_value(); });
    following = co_await std::move(start);
  }

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pingTimer(executor);
  socket->StartDiscardingReads([&pingTimer, watcher] {
    if (watcher) watcher->Stop();
    pingTimer.cancel();
  });
  pingTimer.expires_after(LogSocket::kPingInterval);
  slot->SetTimer(&pingTimer);

  while (!socket->PeerClosed() && !context_.shuttingDown.load()) {
    bool pingDue = false;
    if (following) {
      auto receive = watcher->NewTextsChan().async_receive(asio::as_tuple(asio::use_awaitable));
      auto wait = pingTimer.async_wait(asio::as_tuple(asio::use_awaitable));
      auto either = std::move(receive) || std::move(wait);
      auto event = co_await std::move(either);
      if (event.index() == 0) {
        auto [ec, text] = std::get<0>(std::move(event));
        if (ec) {
          following = false;  // the follow ended; pings go on
          continue;
        }
        auto send = socket->SendText(*text);
        if (!co_await std::move(send)) break;
        continue;
      }
      pingDue = !std::get<0>(std::get<1>(event));
    } else {
      boost::system::error_code ec;
      auto wait = pingTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(wait);
      pingDue = !ec;
    }
    // Woken: the session may have just ended.
    const bool woken = slot->TakeWake();
    if (!pingDue && !woken) continue;
    auto live = SocketSessionLive(context_, slot->SessionId());
    if (!co_await std::move(live)) {
      auto close = socket->CloseSessionEnded();
      co_await std::move(close);
      break;
    }
    if (!pingDue) continue;
    pingTimer.expires_after(LogSocket::kPingInterval);
    auto ping = socket->Ping();
    if (!co_await std::move(ping)) {
      auto close = socket->CloseBare();
      co_await std::move(close);
      break;
    }
  }
  pingTimer.cancel();
  slot->SetTimer(nullptr);
  if (watcher) watcher->Stop();
  auto finish = socket->Finish();
  co_await std::move(finish);
}

}  // namespace tarnwick::server
