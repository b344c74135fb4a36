// Following a log over a WebSocket: one follower per connection, its pages
// sent as they come, pings every 30 seconds.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/json/object.hpp>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "engine/follower.h"
#include "reach/reach.h"
#include "server/api/access.h"
#include "server/api/level_rule.h"
#include "server/api/log_access.h"
#include "server/api/log_handlers.h"
#include "server/api/log_socket.h"
#include "server/api/page_json.h"
#include "server/http/replies.h"

namespace tarnwick::server {

namespace json = boost::json;

namespace {

// The ping timer of a follow socket and what it tells the socket's loop.
// Everything here is touched on the socket's strand only.
struct FollowTicker {
  explicit FollowTicker(asio::any_io_executor executor) : timer(executor), events(executor, 1) {}
  asio::steady_timer timer;
  // Where events go once the follow has ended (before: the follower's
  // channel, as an empty text).
  asio::experimental::channel<void(boost::system::error_code)> events;
  bool following = false;
  bool pingDue = false;
  bool done = false;
};

// Waits out the ping interval, or until a wake-up or the end of the socket
// cancels the wait, and tells the loop each time.
asio::awaitable<void> Tick(std::shared_ptr<FollowTicker> ticker,
                           std::shared_ptr<engine::Follower> watcher) {
  ticker->timer.expires_after(LogSocket::kPingInterval);
  for (;;) {
    boost::system::error_code ec;
    auto wait = ticker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (ticker->done) co_return;
    if (!ec) {
      ticker->pingDue = true;
      ticker->timer.expires_after(LogSocket::kPingInterval);
    }
    if (ticker->following) {
      boost::system::error_code sent;
      auto send = watcher->NewTextsChan().async_send(
          boost::system::error_code(), nullptr, asio::redirect_error(asio::use_awaitable, sent));
      co_await std::move(send);
      if (!sent) continue;
      // The follow ended meanwhile: the event goes the other way.
      ticker->following = false;
    }
    if (ticker->done) co_return;
    boost::system::error_code sent;
    auto send = ticker->events.async_send(boost::system::error_code(),
                                          asio::redirect_error(asio::use_awaitable, sent));
    co_await std::move(send);
    if (sent) co_return;
  }
}

// The reason code of a follow whose reads failed for good, in its last
// message and in the close message.
constexpr std::string_view kFollowFailed = "followFailed";

// The last message of such a follow: what the page shows.
std::shared_ptr<const std::string> FollowFailedJson(const Error& error) {
  json::object out;
  out["ok"] = false;
  out["reason"] = kFollowFailed;
  out["msg"] = Format("Could not read the log: %v", error);
  return std::make_shared<const std::string>(EncodeJson(out));
}

}  // namespace

asio::awaitable<Reply> LogHandlers::Follow(RequestContext& context) {
  const std::optional<int32_t> lineCount = ParseDecimal<int32_t>(context.FormValue("lineCount"));
  if (!lineCount || *lineCount < 0) co_return EmptyResponse(context, http::status::bad_request);
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) co_return EmptyResponse(context, http::status::bad_request);
  if (!*found) co_return EmptyResponse(context, http::status::not_found);
  sources::LogDescriptor descriptor = **found;

  // Only a file its family can follow is followed, and only one its source
  // names (a file read in place; a downloaded log's remote path is never
  // opened as a local one).
  auto own = context_.workers.Run([this, descriptor, file]() -> std::optional<std::string> {
    reach::Family& way = context_.reach->Way(descriptor);
    if (!way.What().follow) return std::nullopt;
    return way.Owned(descriptor, file);
  });
  std::optional<std::string> path = co_await std::move(own);
  if (!path) co_return EmptyResponse(context, http::status::not_found);
  if (!UpgradeOriginAllowed(context.request))
    co_return EmptyResponse(context, http::status::forbidden);
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<SessionSockets::Slot> slot =
      context_.sessionSockets.Open(context.sessionId, executor);
  if (!slot) co_return EmptyResponse(context, http::status::too_many_requests);
  const int32_t count = *lineCount;
  co_return Reply::Upgrade(
      [this, descriptor, path, count, slot](beast::tcp_stream& stream, Request request) {
        return followSocket(stream, std::move(request), descriptor, path, count, slot);
      });
}

asio::awaitable<void> LogHandlers::followSocket(beast::tcp_stream& stream, Request request,
                                                sources::LogDescriptor descriptor,
                                                std::optional<std::string> path, int32_t lineCount,
                                                std::shared_ptr<SessionSockets::Slot> slot) {
  auto socket = std::make_shared<LogSocket>(stream);
  auto accept = socket->Accept(std::move(request));
  if (!co_await std::move(accept)) co_return;

  std::shared_ptr<engine::Follower> watcher;
  bool following = false;
  if (path) {
    // Its timer on the network threads, its reads on the worker pool.
    reach::Family& way = context_.reach->Way(descriptor);
    engine::Follower::Options options{
        .file = way.File(descriptor, *path),
        .lineCount = lineCount,
        .levelRule = LevelRuleOf(descriptor, *path),
        // Change notices exist for files on this machine; any other is polled.
        .notifier = way.What().changeNotification ? context_.changeNotifier : nullptr,
        .readExecutor = context_.workers.Executor(),
        .readGracePeriod = context_.followReadGrace,
        // One text per page, shared by the followers of the file at one place.
        .encoderKey = std::to_string(static_cast<int>(descriptor.protocol)) + ':' + *path,
        .encode = [](const engine::LogLines& page) { return PageJson(page); },
    };
    watcher = engine::Follower::New(context_.network, std::move(options));
    // The first open may block (a mount that hangs): never on a network
    // thread.
    auto start = context_.workers.Run([watcher] { return watcher->Start().has_value(); });
    following = co_await std::move(start);
  }

  // The loop waits on one thing only: the follower's texts while it
  // follows, then the ticker's events. The ticker keeps the ping timer
  // beside it and hands the loop an empty text (or an event once the
  // follow has ended) when a ping is due or a wake-up cut the wait short,
  // so that a message costs no timer of its own.
  auto executor = co_await asio::this_coro::executor;
  auto ticker = std::make_shared<FollowTicker>(executor);
  ticker->following = following;
  asio::co_spawn(executor, Tick(ticker, watcher), asio::detached);
  socket->StartDiscardingReads([ticker, watcher] {
    if (watcher) watcher->Stop();
    ticker->timer.cancel();
  });
  slot->SetTimer(&ticker->timer);

  while (!socket->PeerClosed() && !context_.shuttingDown.load()) {
    if (following) {
      auto receive = watcher->NewTextsChan().async_receive(asio::as_tuple(asio::use_awaitable));
      auto [ec, text] = co_await std::move(receive);
      if (ec) {
        following = false;
        ticker->following = false;
        // Reads that failed for good: the page is told why and the socket
        // closes, so that nothing looks live that is not.
        if (std::optional<Error> failure = watcher->Failure()) {
          auto send = socket->SendText(FollowFailedJson(*failure));
          if (co_await std::move(send)) {
            auto close = socket->CloseFailed(kFollowFailed);
            co_await std::move(close);
          }
          break;
        }
        continue;  // stopped: pings go on until the loop ends
      }
      if (text) {
        auto send = socket->SendText(std::move(text));
        if (!co_await std::move(send)) break;
        continue;
      }
    } else {
      auto receive = ticker->events.async_receive(asio::as_tuple(asio::use_awaitable));
      auto [ec] = co_await std::move(receive);
      if (ec) break;
    }
    // A ping is due, or woken: the session may have just ended.
    const bool pingDue = std::exchange(ticker->pingDue, false);
    const bool woken = slot->TakeWake();
    if (!pingDue && !woken) continue;
    auto live = SocketSessionLive(context_, slot->SessionId());
    if (!co_await std::move(live)) {
      auto close = socket->CloseSessionEnded();
      co_await std::move(close);
      break;
    }
    if (!pingDue) continue;
    auto ping = socket->Ping();
    if (!co_await std::move(ping)) {
      auto close = socket->CloseBare();
      co_await std::move(close);
      break;
    }
  }
  ticker->done = true;
  ticker->timer.cancel();
  ticker->events.close();
  slot->SetTimer(nullptr);
  if (watcher) watcher->Stop();
  auto finish = socket->Finish();
  co_await std::move(finish);
}

}  // namespace tarnwick::server
