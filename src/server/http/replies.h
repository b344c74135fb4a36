// The answers that handlers of every group build: JSON, redirects, empty
// answers, each with the cookies it sets.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_types.h"
#include "sessions/store.h"

namespace tarnwick::server {

// JSON text as every answer of ours carries it: "<", ">" and "&" written as
// \u003c, \u003e and \u0026, so that the text is safe inside a page.
std::string EncodeJson(const boost::json::value& value);

// 200 with JSON text already written (page_json.h) or a value to encode.
StringResponse JsonReply(std::string json, const RequestContext& context,
                         const std::vector<sessions::Cookie>& cookies = {});
StringResponse JsonReply(const boost::json::value& value, const RequestContext& context,
                         const std::vector<sessions::Cookie>& cookies = {});

// 302 to location.
StringResponse RedirectReply(const RequestContext& context, std::string_view location,
                             const std::vector<sessions::Cookie>& cookies = {});

// status with no body.
StringResponse EmptyReply(const RequestContext& context, http::status status,
                          const std::vector<sessions::Cookie>& cookies);

}  // namespace tarnwick::server
