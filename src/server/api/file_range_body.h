// A response body that streams bytes [first, first + count) of an open
// file in 64 KiB pieces, so that exporting a log of many gigabytes holds
// one piece in memory at a time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/local_virtual_file.h"

namespace tarnwick::server {

struct FileRangeBody {
  struct value_type {
    std::shared_ptr<engine::LocalVirtualFile> file;  // open
    int64_t first = 0;
    int64_t count = 0;
  };

  static std::uint64_t size(const value_type& body) {
    return static_cast<std::uint64_t>(body.count);
  }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    static constexpr size_t kPieceBytes = 64 * 1024;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body), next_(body.first), left_(body.count) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      if (left_ <= 0) return boost::none;
      piece_.resize(static_cast<size_t>(std::min<int64_t>(left_, kPieceBytes)));
      auto read = body_.file->ReadAt(piece_, next_);
      if (!read || *read == 0) {
        // The file shrank or failed under us: the length promised in the
        // header cannot be kept, so the connection has to end.
        ec = boost::asio::error::make_error_code(boost::asio::error::eof);
        return boost::none;
      }
      next_ += static_cast<int64_t>(*read);
      left_ -= static_cast<int64_t>(*read);
      return std::make_pair(boost::asio::const_buffer(piece_.data(), *read), left_ > 0);
    }

   private:
    const value_type& body_;
    int64_t next_;
    int64_t left_;
    std::vector<char> piece_;
  };
};

}  // namespace tarnwick::server
