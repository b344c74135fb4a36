// Feeds untrusted bytes through what the web server does with a request
// before any handler runs: Beast's request parser with our limits, path
// decoding and cleaning, the static-path check, form parsing, the first-run
// Host check and the folder picker's JSON body. None of it
// may crash, hang or allocate without bound.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/file_browser.h"
#include "server/first_run.h"
#include "server/http_session.h"
#include "server/http_types.h"
#include "server/router.h"
#include "server/static_files.h"

using namespace tarnwick::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  http::request_parser<http::string_body> parser;
  parser.header_limit(HttpSession::kMaxHeaderBytes);
  parser.body_limit(HttpSession::kMaxBodyBytes);
  parser.eager(true);
  beast::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_done()) {
    // Still exercise the path helpers on the raw bytes.
    auto decoded = DecodePath(bytes);
    if (decoded) {
      std::string cleaned = CleanPath(*decoded);
      (void)StaticRelativePath(cleaned, "/tarnwick/");
      (void)EscapePath(cleaned);
    }
    return 0;
  }

  Request request = parser.release();
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  auto decoded = DecodePath(path);
  if (decoded) {
    std::string cleaned = CleanPath(*decoded);
    // Cleaning is idempotent, or the 301 answer would loop.
    if (CleanPath(cleaned) != cleaned) __builtin_trap();
    (void)StaticRelativePath(cleaned, "/tarnwick/");
    RequestContext context(request, cleaned, {}, {});
    (void)context.FormValue("p");
    (void)context.FormValue("file");
  }
  auto host = request.find(http::field::host);
  if (host != request.end()) {
    (void)AllowedBeforePassword(boost::asio::ip::address_v4::loopback(), host->value(), false);
  }
  (void)ParseFilesRequest(request.body());
  return 0;
}
