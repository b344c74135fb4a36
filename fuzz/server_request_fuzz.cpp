// Feeds untrusted bytes through what the web server does with a request
// before and as its handler starts: the request reader with our limits
// (request line, headers, the route's body limit, bodies that grow only as
// they arrive), path decoding and cleaning, the static-path check, form
// parsing with the page request and its search-text limit, the first-run
// Host check, and the JSON bodies of the settings, preferences and folder
// picker routes. None of it may crash, hang or allocate without bound.
//
// The first byte picks the size of the pieces the rest arrives in, as a
// slow client would send them; the rest is one connection's bytes, which
// may hold several requests.
#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/admin_server.h"
#include "server/api/file_browser.h"
#include "server/api/first_run.h"
#include "server/api/settings_json.h"
#include "server/http/http_types.h"
#include "server/http/request_reader.h"
#include "server/http/router.h"
#include "server/http/static_files.h"

using namespace tarnwick::server;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void HandleRequest(Request& request, uint64_t bodyLimit) {
  std::string_view target = request.target();
  Check(bodyLimit == BodyLimitFor(target));
  Check(request.body().size() <= bodyLimit);

  std::string_view path = target.substr(0, target.find('?'));
  auto decoded = DecodePath(path);
  if (decoded) {
    std::string cleaned = CleanPath(*decoded);
    // Cleaning is idempotent, or the 301 answer would loop.
    Check(CleanPath(cleaned) == cleaned);
    (void)StaticRelativePath(cleaned, "/tarnwick/");
    (void)EscapePath(cleaned);
    RequestContext context(request, cleaned, {}, {});
    (void)context.FormValue("p");
    (void)context.FormValue("file");
    auto page = ReadPageRequest(context);
    if (page) Check(page->search.size() <= tarnwick::engine::kMaxSearchBytes);
  }
  auto host = request.find(http::field::host);
  if (host != request.end()) {
    (void)AllowedBeforePassword(boost::asio::ip::address_v4::loopback(), host->value(), false);
  }
  (void)ParseFilesRequest(request.body());
  (void)ParseSettingsUpdate(request.body());
  (void)ParsePreferencesUpdate(request.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = std::max<size_t>(1, data[0]) * 16;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The path helpers see the raw bytes too.
  if (auto decoded = DecodePath(bytes)) {
    std::string cleaned = CleanPath(*decoded);
    (void)StaticRelativePath(cleaned, "/tarnwick/");
  }

  // As the connection reads: a buffer that receives a piece at a time and
  // keeps what one request leaves for the next.
  std::string buffer;
  size_t sent = 0;
  for (int requests = 0; requests < 8; ++requests) {
    RequestReader reader;
    boost::system::error_code ec;
    for (;;) {
      if (!buffer.empty()) {
        const size_t used = reader.Put(boost::asio::buffer(buffer), ec);
        Check(used <= buffer.size());
        buffer.erase(0, used);
        // Nothing is held beyond what arrived.
        Check(reader.BodyBytesReceived() <= reader.BodyLimit());
        Check(reader.BodyBytesHeld() <= 2 * reader.BodyBytesReceived() + 64);
        if (ec != http::error::need_more) break;
      }
      if (sent == bytes.size()) break;
      const size_t n = std::min(piece, bytes.size() - sent);
      buffer.append(bytes.substr(sent, n));
      sent += n;
    }
    if (ec == http::error::need_more || ec || !reader.Done()) return 0;
    Request request = reader.Release();
    HandleRequest(request, reader.BodyLimit());
  }
  return 0;
}
