// A response body that streams bytes [first, first + count) of an open
// file in 64 KiB pieces, so that exporting a log of many gigabytes holds
// one piece in memory at a time. Any file type serves that can be read at
// an offset: ReadAt(span, offset) answering a count of bytes (0 at the end)
// or a falsy value on failure.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tarnwick::server {

template <class File>
concept ReadableAtOffset = requires(File& file, std::span<char> piece, int64_t offset) {
  {static_cast<bool>(file.ReadAt(piece, offset))};
  {static_cast<size_t>(*file.ReadAt(piece, offset))};
};

template <ReadableAtOffset File>
struct FileRangeBody {
  struct value_type {
    std::shared_ptr<File> file;  // open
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
