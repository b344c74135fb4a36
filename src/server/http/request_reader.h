// RequestReader: parses one HTTP request from bytes as they arrive, under
// our limits. The request line and headers come first, bounded by
// kMaxHeaderBytes; then the body, bounded by the limit of the route the
// target names (BodyLimitFor). The body grows only by the bytes received:
// an announced length reserves nothing, so a client that announces a
// large body and sends nothing costs nothing.
//
//   RequestReader reader;
//   size_t used = reader.Put(bytes, ec);   // ec: need_more, a parse error,
//                                          // or body_limit / header_limit
//   if (reader.Done()) Request request = reader.Release();
//
// Not thread-safe; one reader per request.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http/http_types.h"

namespace tarnwick::server {

// Request line and headers together; browsers send a few kilobytes.
inline constexpr uint32_t kMaxHeaderBytes = 64 * 1024;
// Bodies of the routes that take JSON (settings with its log sources,
// preferences, the folder picker): small documents, generously bounded.
inline constexpr uint64_t kMaxJsonBodyBytes = 1024 * 1024;
// Bodies of every other route: a form of a few fields (a path, a search
// text of at most 4 KiB, a password) or nothing at all.
inline constexpr uint64_t kMaxFormBodyBytes = 64 * 1024;

// The body limit of the route a request target names (its path, before any
// query); kMaxFormBodyBytes for everything that takes no JSON.
uint64_t BodyLimitFor(std::string_view target);

// A string body that grows only as bytes arrive: Beast's string_body
// reserves the announced length before the first byte of it.
struct GrowingStringBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    explicit reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      const size_t before = body_.size();
      for (auto piece : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(piece.data()), piece.size());
      }
      ec = {};
      return body_.size() - before;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

class RequestReader {
 public:
  RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Parses what it can of bytes and returns how many it used; the caller
  // keeps the rest for the next call (or the next request). ec is
  // http::error::need_more when the request is not complete yet; any other
  // error ends the request (http::error::body_limit,
  // http::error::header_limit, or a malformed request).
  size_t Put(asio::const_buffer bytes, boost::system::error_code& ec);

  bool Done() const { return parser_.is_done(); }
  bool GotSome() const { return parser_.got_some(); }
  bool HeaderDone() const { return parser_.is_header_done(); }
  // The HTTP version of the request (11 until the request line is read).
  unsigned Version() const;
  // The body limit in force: the route's once the headers are read.
  uint64_t BodyLimit() const { return bodyLimit_; }
  // The body bytes received so far, and the memory that holds them.
  size_t BodyBytesReceived() const { return parser_.get().body().size(); }
  size_t BodyBytesHeld() const { return parser_.get().body().capacity(); }
  // REQUIRES: Done(). The request, moved out.
  Request Release();

 private:
  http::request_parser<GrowingStringBody> parser_;
  uint64_t bodyLimit_ = kMaxJsonBodyBytes;
  bool routeLimitSet_ = false;
};

}  // namespace tarnwick::server
