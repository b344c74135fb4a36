/*
 * Parses request bodies and copies text members out of them; a caller that presets out keeps that
 * default for {} or {"a":null}, while {"a":1} gives false.
 */
#include "server/http/json_fields.h"

#include <boost/json/parse.hpp>

namespace tarnwick::server {

namespace json = boost::json;

std::optional<json::value> ParseJson(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return std::nullopt;
  return value;
}

bool ReadText(const json::object& object, std::string_view key, std::string& out) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = std::string(value->as_string());
  return true;
}

}  // namespace tarnwick::server
