// The request, reply and handler types every part of the web server shares.
// Handlers are coroutines on the connection's strand; anything that blocks
// goes to the worker pool (worker_pool.h) and is awaited.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;

// The user a request acts for, attached by the access wrappers. Until
// accounts exist every request carries the anonymous user (id 0, no name,
// no password).
struct RequestUser {
  uint32_t id = 0;
  std::string name;
  bool hasPassword = false;
};

// One request as the handlers see it.
class RequestContext {
 public:
  RequestContext(Request& request, std::string path, asio::ip::tcp::endpoint remote,
                 std::stop_token stop);

  Request& request;
  // The decoded, cleaned request path ("/tarnwick/css/x.css").
  const std::string path;
  // The peer of the connection (before any proxy header is considered).
  const asio::ip::tcp::endpoint remote;
  // Requested when the server gives up on in-flight work at shutdown; long
  // blocking work should poll it.
  const std::stop_token stop;
  // Whether the client has closed its connection; long work asks it now and
  // then and gives up. Always false when not set.
  std::function<bool()> peerGone;
  // Set by the access wrappers (auth, authRest).
  std::optional<RequestUser> user;
  // The live session the access wrappers found; empty while login is off.
  // A secret: never logged.
  std::string sessionId;

  // A form value: from the URL query and, for a POST with a body of type
  // "application/x-www-form-urlencoded", from the body, where a body value
  // wins; within each, the first pair of a name counts. Pairs are decoded
  // by DecodeFormText; a pair that is not well encoded is left out. Missing
  // → "".
  const std::string& FormValue(std::string_view name);

 private:
  void parseForm();
  bool formParsed_ = false;
  // Body pairs, then query pairs, each in their order: a request has few.
  std::vector<std::pair<std::string, std::string>> form_;
};

// One name or value of a form: "+" reads as a blank and "%XX" as the byte
// of hex XX; every other byte stands for itself. nullopt for a "%" not
// followed by two hex digits.
std::optional<std::string> DecodeFormText(std::string_view text);

// Takes over a connection after a successful handler decided to upgrade it
// (WebSocket). It runs on the connection's strand and owns the stream until
// it returns; the HTTP session then closes the connection.
using UpgradeHandler =
    std::function<asio::awaitable<void>(beast::tcp_stream& stream, Request request)>;

// Content-Security-Policy of every answer: scripts (the dashboard's
// highlighting worker too) only from the service itself, no plug-ins, and
// no page of another site may frame ours.
inline constexpr std::string_view kContentSecurityPolicy =
    "script-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// The headers every answer carries: no framing (also for browsers without
// frame-ancestors), the policy above, no guessing of content types, and
// none of our addresses in the Referer of another site.
template <class Fields>
void SetSecurityHeaders(http::header<false, Fields>& header) {
  header.set(http::field::x_frame_options, "DENY");
  header.set("Content-Security-Policy", kContentSecurityPolicy);
  header.set("X-Content-Type-Options", "nosniff");
  header.set("Referrer-Policy", "same-origin");
}

// What a handler hands back: a complete HTTP message of any body type, or
// an upgrade. Every message gets the security headers.
class Reply {
 public:
  template <class Body, class Fields>
  Reply(http::response<Body, Fields>&& response)  // NOLINT: implicit on purpose
      : status_(response.result()) {
    SetSecurityHeaders(response);
    message_.emplace(std::move(response));
  }
  // Most answers (pages of lines, JSON, error pages) are text: kept as they
  // are, they are written without a serializer (TakeText).
  Reply(StringResponse&& response)  // NOLINT: implicit on purpose
      : status_(response.result()), text_(std::move(response)) {
    SetSecurityHeaders(*text_);
  }

  static Reply Upgrade(UpgradeHandler handler) { return Reply(std::move(handler)); }

  http::status Status() const { return status_; }
  bool IsUpgrade() const { return static_cast<bool>(upgrade_); }
  // Whether the answer is a text response; TakeText then gives it.
  bool IsText() const { return text_.has_value(); }
  StringResponse TakeText() { return std::move(*text_); }
  // REQUIRES: !IsUpgrade().
  http::message_generator TakeMessage() {
    if (text_) return http::message_generator(std::move(*text_));
    return std::move(*message_);
  }
  UpgradeHandler TakeUpgrade() { return std::move(upgrade_); }

 private:
  explicit Reply(UpgradeHandler handler)
      : status_(http::status::switching_protocols), upgrade_(std::move(handler)) {}

  http::status status_;
  std::optional<http::message_generator> message_;
  std::optional<StringResponse> text_;
  UpgradeHandler upgrade_;
};

// The status line and header fields of response as they go on the wire,
// ending with the empty line.
std::string HeaderText(const StringResponse& response);

using Handler = std::function<asio::awaitable<Reply>(RequestContext& context)>;

// An answer of status with no body, keeping the connection as the request
// asks.
StringResponse EmptyResponse(const RequestContext& context, http::status status);

}  // namespace tarnwick::server
