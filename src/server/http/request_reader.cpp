#include "server/http/request_reader.h"

#include <boost/beast/http/error.hpp>

namespace tarnwick::server {

uint64_t BodyLimitFor(std::string_view target) {
  // The routes whose handlers read a JSON body; every other handler reads a
  // form or nothing.
  static constexpr std::string_view kJsonRoutes[] = {
      "/tarnwick/rest/settings",
      "/tarnwick/rest/preferences",
      "/tarnwick/rest/files",
  };
  const std::string_view path = target.substr(0, target.find('?'));
  for (std::string_view route : kJsonRoutes) {
    if (path == route) return kMaxJsonBodyBytes;
  }
  return kMaxFormBodyBytes;
}

// The headers are parsed alone (not eager) under the largest body limit,
// which already refuses a larger announced length; once the target is
// known, its route's limit takes over for the body.
RequestReader::RequestReader() {
  parser_.header_limit(kMaxHeaderBytes);
  parser_.body_limit(kMaxJsonBodyBytes);
  parser_.eager(false);
}

size_t RequestReader::Put(asio::const_buffer bytes, boost::system::error_code& ec) {
  size_t used = 0;
  for (;;) {
    const size_t step = parser_.put(
        asio::buffer(static_cast<const char*>(bytes.data()) + used, bytes.size() - used), ec);
    used += step;
    bool limitSet = false;
    if (!ec && parser_.is_header_done() && !routeLimitSet_) {
      routeLimitSet_ = limitSet = true;
      bodyLimit_ = BodyLimitFor(parser_.get().target());
      auto length = parser_.content_length();
      if (length && *length > bodyLimit_) {
        ec = http::error::body_limit;
        return used;
      }
      // Counts down over the chunks of a chunked body.
      parser_.body_limit(bodyLimit_);
      parser_.eager(true);
    }
    if (ec || parser_.is_done()) return used;
    if (limitSet) continue;
    if (used == bytes.size() || step == 0) {
      ec = http::error::need_more;
      return used;
    }
  }
}

unsigned RequestReader::Version() const {
  return parser_.is_header_done() ? parser_.get().version() : 11;
}

Request RequestReader::Release() {
  http::request<GrowingStringBody> message = parser_.release();
  return Request(std::move(message.base()), std::move(message.body()));
}

}  // namespace tarnwick::server
