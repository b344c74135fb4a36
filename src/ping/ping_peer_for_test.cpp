#include "ping/ping_peer_for_test.h"

#include <openssl/evp.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "encoding/base58.h"

namespace tarnwick::ping::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

std::string DecryptForTest(const std::string& key, const std::string& sealed) {
  if (sealed.size() < 16 || key.size() != 32) return "";
  std::string plain(sealed.size() - 16, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int finished = 0;
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_cfb128(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(sealed.data())) == 1 &&
            EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                              reinterpret_cast<const unsigned char*>(sealed.data() + 16),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written,
                                &finished) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok ? plain : "";
}

PingPeer::PingPeer(std::string key, int status, bool hold)
    : key_(std::move(key)), status_(status), hold_(hold), acceptor_(io_) {
  // Port 0 lets the system pick a free port, which is read back once the acceptor is bound.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

PingPeer::~PingPeer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  changed_.notify_all();
  // Wakes the blocking accept.
  boost::system::error_code ignored;
  asio::io_context io;
  tcp::socket wake(io);
  wake.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
      ignored);
  thread_.join();
}

std::vector<SeenRequest> PingPeer::Requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

void PingPeer::WaitForRequest() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !seen_.empty(); });
}

void PingPeer::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  changed_.notify_all();
}

void PingPeer::serve() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (ec) continue;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) continue;

    SeenRequest seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    seen.userAgent = std::string(request[http::field::user_agent]);
    seen.contentType = std::string(request[http::field::content_type]);
    seen.contentLength = std::string(request[http::field::content_length]);
    seen.body = request.body();
    auto target = boost::urls::parse_origin_form(request.target());
    if (!target) {
      seen.problem = "target does not parse";
    } else if (auto d = target->params().find("d"); d == target->params().end()) {
      seen.problem = "no parameter d";
    } else {
      std::string value = (*d).value;
      size_t dash = value.find('-');
      seen.deviceId = value.substr(0, dash);
      auto sealed = encoding::DecodeBase58(dash == std::string::npos ? "" : value.substr(dash + 1));
      if (!sealed) {
        seen.problem = "not base58";
      } else {
        seen.plain = DecryptForTest(key_, *sealed);
        if (seen.plain.empty()) seen.problem = "does not decrypt";
      }
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(seen));
    }
    changed_.notify_all();

    if (hold_) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return released_; });
      continue;
    }
    http::response<http::string_body> response(static_cast<http::status>(status_),
                                               request.version());
    // 204 and 304 answers carry no body.
    if (status_ != 204 && status_ != 304) response.body() = "ok";
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
  }
}

}  // namespace tarnwick::ping::testing
