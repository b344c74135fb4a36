#include "server/http/request_reader.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <string>

namespace tarnwick::server {
namespace {

std::string Post(const std::string& target, uint64_t length, const std::string& body = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n" + body;
}

// Feeds bytes in pieces of step, as they might arrive; returns the error
// (need_more when the bytes ran out first) and the bytes used.
std::pair<boost::system::error_code, size_t> Feed(RequestReader& reader, const std::string& bytes,
                                                  size_t step) {
  boost::system::error_code ec = http::error::need_more;
  std::string buffer;
  size_t sent = 0, used = 0;
  while (ec == http::error::need_more && sent < bytes.size()) {
    buffer.append(bytes, sent, step);
    sent = std::min(bytes.size(), sent + step);
    const size_t n = reader.Put(asio::buffer(buffer), ec);
    buffer.erase(0, n);
    used += n;
  }
  return {ec, used};
}

TEST(RequestReaderTest, BodyLimitsFollowTheRoute) {
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/settings"), kMaxJsonBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/settings?x=1"), kMaxJsonBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/preferences"), kMaxJsonBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/files"), kMaxJsonBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/getLines"), kMaxFormBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/login"), kMaxFormBodyBytes);
  EXPECT_EQ(BodyLimitFor("/tarnwick/rest/settingsX"), kMaxFormBodyBytes);
  EXPECT_LT(kMaxFormBodyBytes, kMaxJsonBodyBytes);

  const std::string json(kMaxFormBodyBytes + 1, 'j');
  const std::string chunk = "10001\r\n" + std::string(0x10001, 'c') + "\r\n0\r\n\r\n";
  const struct {
    std::string name;
    std::string bytes;
    boost::system::error_code want;  // {} when the request is read whole
  } cases[] = {
      {"get", "GET /tarnwick HTTP/1.1\r\nHost: x\r\n\r\n", {}},
      {"form at its limit",
       Post("/tarnwick/rest/getLines", kMaxFormBodyBytes, std::string(kMaxFormBodyBytes, 'f')),
       {}},
      {"form over its limit, refused before the body",
       Post("/tarnwick/rest/getLines", kMaxFormBodyBytes + 1), http::error::body_limit},
      {"json over the form limit", Post("/tarnwick/rest/settings", json.size(), json), {}},
      {"json over its limit", Post("/tarnwick/rest/settings", kMaxJsonBodyBytes + 1),
       http::error::body_limit},
      {"chunked form over its limit",
       "POST /tarnwick/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       http::error::body_limit},
      {"chunked json",
       "POST /tarnwick/rest/files HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunk,
       {}},
      {"headers over their limit",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kMaxHeaderBytes, 'h') + "\r\n\r\n",
       http::error::header_limit},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{7}, size_t{4096}, c.bytes.size()}) {
      RequestReader reader;
      auto [ec, used] = Feed(reader, c.bytes, step);
      EXPECT_EQ(ec, c.want) << c.name << " in pieces of " << step;
      if (c.want) continue;
      ASSERT_TRUE(reader.Done()) << c.name;
      EXPECT_EQ(used, c.bytes.size()) << c.name;
      EXPECT_EQ(reader.BodyLimit(), BodyLimitFor(reader.Release().target())) << c.name;
    }
  }
}

TEST(RequestReaderTest, HoldsOnlyTheBodyBytesThatArrived) {
  // An announced megabyte reserves nothing before it comes.
  RequestReader reader;
  auto [ec, used] =
      Feed(reader, Post("/tarnwick/rest/settings", kMaxJsonBodyBytes, "{\"a\":"), 4096);
  EXPECT_EQ(ec, http::error::need_more);
  EXPECT_TRUE(reader.HeaderDone());
  EXPECT_EQ(reader.BodyBytesReceived(), 5u);
  EXPECT_LT(reader.BodyBytesHeld(), 1024u);
}

TEST(RequestReaderTest, LeavesTheNextRequestInTheBuffer) {
  const std::string first = Post("/tarnwick/rest/getLines", 3, "a=b");
  const std::string second = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  RequestReader reader;
  boost::system::error_code ec;
  const std::string both = first + second;
  EXPECT_EQ(reader.Put(asio::buffer(both), ec), first.size());
  EXPECT_FALSE(ec);
  ASSERT_TRUE(reader.Done());
  Request request = reader.Release();
  EXPECT_EQ(request.body(), "a=b");
}

}  // namespace
}  // namespace tarnwick::server
