/*
 * Tests form decoding at two levels: DecodeFormText on single strings, and
 * RequestContext::FormValue on whole requests. FormRequest builds the requests, and each row of
 * the second table gets a context of its own, since a context keeps its parsed pairs. Nothing
 * touches the network; the peer address and stop token are left empty.
 */
#include "server/http/http_types.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(FormTest, DecodesNamesAndValues) {
  // want is optional so that an empty text, which decodes to "", differs from a rejected one. The
  // "%00" row gives its length, because a "\0" literal would read as an empty string.
  const struct {
    std::string_view text;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a+b", "a b"},
      {"a%20b%2Bc", "a b+c"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"raw space and ; stay", "raw space and ; stay"},
      {"%00", std::string(1, '\0')},
      {"bad%zz", std::nullopt},
      {"cut%4", std::nullopt},
      {"cut%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeFormText(c.text), c.want) << c.text;
}

Request FormRequest(http::verb method, std::string target, std::string body,
                    std::string type = "application/x-www-form-urlencoded") {
  Request request(method, target, 11);
  // An empty type leaves the Content-Type field out.
  if (!type.empty()) request.set(http::field::content_type, type);
  request.body() = std::move(body);
  return request;
}

TEST(FormTest, ReadsQueryAndBody) {
  const struct {
    const char* name;
    Request request;
    const char* key;
    const char* want;
  } cases[] = {
      {"query", FormRequest(http::verb::get, "/x?id=7&from=0", ""), "id", "7"},
      {"body", FormRequest(http::verb::post, "/x", "id=7&search=a+b%26c"), "search", "a b&c"},
      {"body wins over query", FormRequest(http::verb::post, "/x?id=1", "id=2"), "id", "2"},
      {"first pair counts", FormRequest(http::verb::post, "/x", "id=1&id=2"), "id", "1"},
      {"bad pair left out, others kept", FormRequest(http::verb::post, "/x", "id=%zz&from=5"),
       "from", "5"},
      {"bad pair reads as missing", FormRequest(http::verb::post, "/x", "id=%zz&from=5"), "id", ""},
      {"name without value", FormRequest(http::verb::post, "/x", "regex&id=3"), "regex", ""},
      {"empty pairs skipped", FormRequest(http::verb::post, "/x", "&&id=3&"), "id", "3"},
      {"missing", FormRequest(http::verb::post, "/x", "id=3"), "from", ""},
      {"charset in type",
       FormRequest(http::verb::post, "/x", "id=4",
                   "application/x-www-form-urlencoded; charset=UTF-8"),
       "id", "4"},
      {"other body type ignored", FormRequest(http::verb::post, "/x?id=1", "id=2", "text/plain"),
       "id", "1"},
      {"GET body ignored", FormRequest(http::verb::get, "/x", "id=2"), "id", ""},
  };
  for (const auto& c : cases) {
    // A copy, because the rows are const and the context needs a changeable request; it is
    // declared first so that it outlives the context.
    Request request = c.request;
    RequestContext context(request, "/x", {}, {});
    EXPECT_EQ(context.FormValue(c.key), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::server
