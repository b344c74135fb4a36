// A small, real HTTP/1.1 client for the server's tests (Beast, blocking).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::server::testing {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Exchange {
  bool ok = false;    // a response was read
  std::string error;  // why not
  Response response;
};

// Sends one request to 127.0.0.1:port and reads the response (on a new
// connection, closed afterwards). "Host" is "127.0.0.1:<port>" unless
// headers set it.
Exchange Fetch(int port, boost::beast::http::verb method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers = {},
               const std::string& body = "");

// The same to another address (one a test made itself); "Host" is
// "<address>:<port>" unless headers set it.
Exchange FetchAt(const std::string& address, int port, boost::beast::http::verb method,
                 const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 const std::string& body = "");

// Sends raw bytes as they are (requests no client library would build) and
// reads one response; headOnly for a HEAD answer without a body.
Exchange FetchRaw(int port, const std::string& bytes, bool headOnly = false);

// The setup session of a service without a password (server/api/setup_access.h).
// While one is remembered for a port, every request that Fetch, FetchAt
// and WsClient send to a loopback address at that port carries its cookie
// (added to a "Cookie" header the test gives), so tests talk to a fresh
// service as its administrator would after presenting the setup token.
//
// OpenSetupSession presents the token of dataPath's "setup-token" to the
// service at port and remembers the session it gives. Without a token file
// (a password is set) it forgets any session of that port and succeeds.
// False, with the reason in why, when the token was refused.
bool OpenSetupSession(int port, const std::string& dataPath, std::string* why = nullptr);
void ForgetSetupSession(int port);
// The remembered setup session's id for port; empty when none.
std::string SetupSessionOf(int port);
// The cookie pair to send to port, joined to cookieHeader ("" or the
// test's own "Cookie" value).
std::string WithSetupCookie(int port, std::string cookieHeader);

// The status code of an answer (0 when none was read).
inline int Status(const Exchange& exchange) { return exchange.response.result_int(); }

// "?name=value&..." with every value percent-encoded.
std::string Query(const std::vector<std::pair<std::string, std::string>>& params);

// An open connection that a test controls byte by byte.
class RawConnection {
 public:
  explicit RawConnection(int port);
  bool Send(const std::string& bytes);
  // True when the server closed the connection (reads EOF or an error)
  // within the time-out.
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace tarnwick::server::testing
