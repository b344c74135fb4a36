/*
 * Drives one WebSocket connection to a local test server for a single test. The constructor
 * connects and upgrades on the spot, so a caller checks Open() first and then calls ReadText()
 * repeatedly. The io_context runs inside ReadText(), on the caller's thread, so nothing arrives
 * between calls. A read that times out ends the use of the connection, so a test that expects
 * silence should do so last.
 */
#include "testing/ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "testing/http_test_client.h"

namespace tarnwick::server::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;

WsClient::WsClient(int port, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers)
    : ws_(io_) {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                               static_cast<unsigned short>(port)),
                                       ec);
  // A failed connect returns with open_ false and refusalStatus_ still 0.
  if (ec) return;
  ws_.set_option(
      websocket::stream_base::decorator([headers, port](websocket::request_type& request) {
        request.set(beast::http::field::sec_websocket_protocol, "tarnwick");
        // set() replaces a field, so a caller's header overrides the subprotocol above, and the
        // last of several with one name wins.
        for (const auto& [name, value] : headers) request.set(name, value);
        // This must follow the extra headers: a Cookie among them is handed to WithSetupCookie,
        // and the result replaces it.
        if (!SetupSessionOf(port).empty()) {
          request.set(beast::http::field::cookie,
                      WithSetupCookie(port, std::string(request[beast::http::field::cookie])));
        }
      }));
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings_;
  });
  websocket::response_type response;
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
  ws_.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
  beast::get_lowest_layer(ws_).expires_never();
  if (ec) {
    // The response is filled in even when the server declines the upgrade, so a 403 answer gives
    // refusalStatus_ 403.
    refusalStatus_ = response.result_int();
    return;
  }
  open_ = true;
  subprotocol_ = std::string(response[beast::http::field::sec_websocket_protocol]);
}

std::optional<std::string> WsClient::ReadText(std::chrono::milliseconds timeout) {
  if (!open_ || closed_) return std::nullopt;
  beast::flat_buffer buffer;
  std::optional<std::string> text;
  bool done = false;
  ws_.async_read(buffer, [&](boost::system::error_code ec, size_t) {
    done = true;
    if (!ec) {
      text = beast::buffers_to_string(buffer.data());
      return;
    }
    // Other errors leave closeCode_ at -1, which tells a broken connection from a close by the
    // server.
    if (ec == websocket::error::closed) {
      closed_ = true;
      closeCode_ = ws_.reason().code;
      return;
    }
    closed_ = true;
  });
  // A context that ran out of work stays stopped, and without the restart the next run would
  // return at once.
  io_.restart();
  io_.run_for(timeout);
  if (!done) {
    // Time-out: stop waiting without closing the connection.
    beast::get_lowest_layer(ws_).cancel();
    // The cancelled handler writes to locals of this function by reference, so it must have run
    // before the function returns.
    io_.restart();
    io_.run();
    if (!text) closed_ = false;
    // A cancelled read leaves the stream unusable for more reads.
    if (!text) open_ = false;
  }
  return text;
}

void WsClient::Close() {
  if (!open_ || closed_) return;
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
  ws_.close(websocket::close_code::normal, ec);
  closed_ = true;
}

}  // namespace tarnwick::server::testing
