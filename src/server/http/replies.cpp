/*
 * Builds the answers of the handlers: each takes the HTTP version and keep-alive choice from the
 * request, adds its headers and cookies, and calls prepare_payload last. JSON values pass through
 * EncodeJson, while text already written goes into the body as it is.
 */
#include "server/http/replies.h"

#include <boost/json/serialize.hpp>

namespace tarnwick::server {

namespace {

void AddCookies(StringResponse& response, const std::vector<sessions::Cookie>& cookies) {
  for (const sessions::Cookie& cookie : cookies)
    response.insert(http::field::set_cookie, cookie.String());
}

}  // namespace

std::string EncodeJson(const boost::json::value& value) {
  std::string text = boost::json::serialize(value);
  // "<", ">" and "&" occur only inside JSON strings, where their \u forms
  // mean the same.
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

StringResponse JsonReply(std::string json, const RequestContext& context,
                         const std::vector<sessions::Cookie>& cookies) {
  StringResponse response(http::status::ok, context.request.version());
  // Depends on the version set above: keeping an HTTP/1.0 connection open needs an explicit
  // Connection header, HTTP/1.1 does not.
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.set(http::field::cache_control, "no-cache");
  AddCookies(response, cookies);
  response.body() = std::move(json);
  // Takes Content-Length from the body, so it must follow the assignment.
  response.prepare_payload();
  return response;
}

StringResponse JsonReply(const boost::json::value& value, const RequestContext& context,
                         const std::vector<sessions::Cookie>& cookies) {
  // EncodeJson returns a std::string, which picks the text overload, so the JSON is not encoded a
  // second time.
  return JsonReply(EncodeJson(value), context, cookies);
}

StringResponse RedirectReply(const RequestContext& context, std::string_view location,
                             const std::vector<sessions::Cookie>& cookies) {
  StringResponse response(http::status::found, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::location, location);
  AddCookies(response, cookies);
  response.prepare_payload();
  return response;
}

StringResponse EmptyReply(const RequestContext& context, http::status status,
                          const std::vector<sessions::Cookie>& cookies) {
  StringResponse response = EmptyResponse(context, status);
  AddCookies(response, cookies);
  response.prepare_payload();
  return response;
}

}  // namespace tarnwick::server
