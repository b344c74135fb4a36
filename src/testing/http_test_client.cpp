/*
 * Sends blocking HTTP requests to a server under test and keeps, per port, the setup session that
 * lets tests into a service without a password. OpenSetupSession trades the token in the data
 * folder for a session and stores it in a map guarded by setupMu; FetchAt, which Fetch calls,
 * looks the port up there and adds the cookie for loopback addresses. FetchRaw and RawConnection
 * send the test's bytes unchanged, so they add no cookie. The fetch functions report a failed
 * connect, write or read in the Exchange's error text.
 */
#include "testing/http_test_client.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace tarnwick::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

Exchange ReadResponse(asio::ip::tcp::socket& socket, bool headOnly) {
  Exchange exchange;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body above 64 MiB ends the read with an error; Beast's default limit for responses is lower.
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may give a Content-Length with no body behind it; without skip the parser
  // would wait for bytes that never come.
  if (headOnly) parser.skip(true);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) {
    exchange.error = ec.message();
    return exchange;
  }
  exchange.ok = true;
  exchange.response = parser.release();
  return exchange;
}

// The setup sessions by port; tests run requests from several threads.
std::mutex setupMu;
// Callers hold setupMu for as long as they use the reference.
std::map<int, std::string>& SetupSessions() {
  static std::map<int, std::string> sessions;
  return sessions;
}

}  // namespace

std::string SetupSessionOf(int port) {
  std::lock_guard lock(setupMu);
  auto found = SetupSessions().find(port);
  return found == SetupSessions().end() ? std::string() : found->second;
}

void ForgetSetupSession(int port) {
  std::lock_guard lock(setupMu);
  SetupSessions().erase(port);
}

// With cookieHeader "a=1" and session "s" the result is "a=1; tarnwick_setup=s"; without a session
// the header comes back unchanged.
std::string WithSetupCookie(int port, std::string cookieHeader) {
  std::string session = SetupSessionOf(port);
  if (session.empty()) return cookieHeader;
  if (!cookieHeader.empty()) cookieHeader += "; ";
  return cookieHeader + "tarnwick_setup=" + session;
}

bool OpenSetupSession(int port, const std::string& dataPath, std::string* why) {
  // The old session goes first, or FetchAt would send its cookie with the token request and a
  // refused token would leave it remembered.
  ForgetSetupSession(port);
  std::ifstream file(dataPath + "/setup-token");
  if (!file) return true;
  std::string token;
  std::getline(file, token);
  Exchange answer = Fetch(port, http::verb::get, "/tarnwick/setup" + Query({{"token", token}}));
  std::string session;
  for (const auto& field : answer.response) {
    if (field.name() != http::field::set_cookie) continue;
    std::string value(field.value());
    constexpr std::string_view kPrefix = "tarnwick_setup=";
    // In "tarnwick_setup=abc; Path=/" the semicolon is at 18 and the prefix is 15 long, so 3
    // characters are taken. Without a semicolon the count stays huge and substr takes the rest.
    if (value.starts_with(kPrefix))
      session = value.substr(kPrefix.size(), value.find(';') - kPrefix.size());
  }
  if (answer.response.result_int() != 302 || session.empty()) {
    if (why != nullptr)
      *why = "the setup token was refused: " + std::to_string(answer.response.result_int());
    return false;
  }
  // Locked only now: Fetch takes setupMu itself through SetupSessionOf, and one thread must not
  // lock a std::mutex twice.
  std::lock_guard lock(setupMu);
  SetupSessions()[port] = session;
  return true;
}

Exchange Fetch(int port, http::verb method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body) {
  return FetchAt("127.0.0.1", port, method, target, headers, body);
}

Exchange FetchAt(const std::string& address, int port, http::verb method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return {false, "address: " + ec.message(), {}};
  socket.connect({ip, static_cast<unsigned short>(port)}, ec);
  if (ec) return {false, "connect: " + ec.message(), {}};
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host,
              (ip.is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(port));
  // set replaces a field of the same name, so a test's own Host wins over the one above.
  for (const auto& [name, value] : headers) request.set(name, value);
  // Done after the test's headers are in, so that its own Cookie is joined with the session
  // instead of replacing it.
  if (ip.is_loopback() && !SetupSessionOf(port).empty()) {
    request.set(http::field::cookie,
                WithSetupCookie(port, std::string(request[http::field::cookie])));
  }
  // A POST with an empty body still gets "Content-Length: 0".
  if (!body.empty() || method == http::verb::post) {
    request.body() = body;
    request.prepare_payload();
  }
  http::write(socket, request, ec);
  if (ec) return {false, "write: " + ec.message(), {}};
  return ReadResponse(socket, method == http::verb::head);
}

Exchange FetchRaw(int port, const std::string& bytes, bool headOnly) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return {false, "connect: " + ec.message(), {}};
  asio::write(socket, asio::buffer(bytes), ec);
  if (ec) return {false, "write: " + ec.message(), {}};
  return ReadResponse(socket, headOnly);
}

RawConnection::RawConnection(int port) : socket_(io_) {
  beast::error_code ec;
  socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
}

bool RawConnection::Send(const std::string& bytes) {
  beast::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  return !ec;
}

// Data that arrives before the close is read and dropped; only an error or the end of the stream
// counts as closed. The time left is worked out anew in each round, so neither such data nor an
// interrupted poll extends the time-out.
bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket_.native_handle(), POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char sink[4096];
    beast::error_code ec;
    size_t n = socket_.read_some(asio::buffer(sink), ec);
    if (ec || n == 0) return true;
  }
}

// The pairs ("a", "x y") and ("b", "1") give "?a=x%20y&b=1"; no pairs give an empty string. Names
// go in as they are.
std::string Query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    out += out.empty() ? "?" : "&";
    out += name + "=" + boost::urls::encode(value, boost::urls::unreserved_chars);
  }
  return out;
}

}  // namespace tarnwick::server::testing
