// A browser for the login tests: real HTTP through testing::Fetch, keeping
// the session cookie "tarnwick_sid" the way a browser would (set by
// Set-Cookie, dropped by Max-Age=0), and sending our own Origin on POSTs as
// the dashboard's requests carry it.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "testing/http_test_client.h"

namespace tarnwick::server::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

class TestBrowser {
 public:
  explicit TestBrowser(int port) : port_(port) {}

  Exchange Get(const std::string& target, Headers headers = {}) {
    return send(boost::beast::http::verb::get, target, std::move(headers), "");
  }
  // A JSON body with the dashboard's content type and our own Origin.
  Exchange PostJson(const std::string& target, const std::string& body, Headers headers = {}) {
    headers.insert(headers.begin(), {"Origin", Origin()});
    headers.insert(headers.begin(), {"Content-Type", "application/json; charset=UTF-8"});
    return send(boost::beast::http::verb::post, target, std::move(headers), body);
  }
  // The login form.
  Exchange Login(const std::string& user, const std::string& password,
                 const std::string& query = "") {
    Headers headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", Origin()}};
    return send(boost::beast::http::verb::post, "/tarnwick/login" + query, std::move(headers),
                "usr=" + FormEscape(user) + "&pwd=" + FormEscape(password));
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The session id the browser holds; empty when none.
  std::string sid;
  // The Set-Cookie headers of the last answer.
  std::vector<std::string> setCookies;

  static std::string FormEscape(const std::string& text) { return PercentEncode(text, ""); }

 private:
  Exchange send(boost::beast::http::verb method, const std::string& target, Headers headers,
                const std::string& body) {
    if (!sid.empty()) headers.emplace_back("Cookie", "tarnwick_sid=" + sid);
    Exchange exchange = Fetch(port_, method, target, headers, body);
    setCookies.clear();
    for (const auto& field : exchange.response) {
      if (field.name() != boost::beast::http::field::set_cookie) continue;
      std::string value(field.value());
      setCookies.push_back(value);
      if (!value.starts_with("tarnwick_sid=")) continue;
      if (value.find("Max-Age=0") != std::string::npos) {
        sid.clear();
      } else {
        sid = value.substr(13, value.find(';') - 13);
      }
    }
    return exchange;
  }

  int port_;
};

inline boost::json::value JsonOf(const Exchange& exchange) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(exchange.response.body(), ec);
  return ec ? boost::json::value() : value;
}

}  // namespace tarnwick::server::testing
