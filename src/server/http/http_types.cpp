/*
 * Decodes form data out of a request and builds plain answers. FormValue triggers the parsing on
 * its first call and keeps the pairs, body before query, so that a linear search for the first
 * match also settles which source wins. On the way out, EmptyResponse makes a bodiless answer and
 * HeaderText turns a response's head into wire bytes, for a caller that writes the body itself.
 */
#include "server/http/http_types.h"

#include <algorithm>

namespace tarnwick::server {

RequestContext::RequestContext(Request& request, std::string path, asio::ip::tcp::endpoint remote,
                               std::stop_token stop)
    : request(request), path(std::move(path)), remote(std::move(remote)), stop(std::move(stop)) {}

namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for another character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the pairs of a form text ("a=1&b=x+y") in their order; a pair
// whose name or value is not well encoded is left out.
void AddPairs(std::string_view text, std::vector<std::pair<std::string, std::string>>& into) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // The first "=" splits, so a=b=c gives a the value b=c. Without one the whole pair is the name
    // and the value is empty.
    const size_t equals = pair.find('=');
    std::optional<std::string> key = DecodeFormText(pair.substr(0, equals));
    std::optional<std::string> value = DecodeFormText(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (key && value) into.emplace_back(std::move(*key), std::move(*value));
  }
}

}  // namespace

std::optional<std::string> DecodeFormText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Both digits must lie inside text: for "cut%4" the size is 5 and i is 3, so i + 2 = 5 is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // %2B gives 2 * 16 + 11 = 43, a plus sign; i then steps past both digits, so it is not read
      // again as a blank.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

void RequestContext::parseForm() {
  formParsed_ = true;
  // The body's pairs go first, so that a body value wins over the query's.
  if (request.method() == http::verb::post || request.method() == http::verb::put ||
      request.method() == http::verb::patch) {
    auto type = request.find(http::field::content_type);
    if (type != request.end()) {
      std::string_view value = type->value();
      // Parameters such as "; charset=UTF-8" are cut off before the comparison.
      value = value.substr(0, value.find(';'));
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      if (value == "application/x-www-form-urlencoded") AddPairs(request.body(), form_);
    }
  }
  std::string_view target = request.target();
  size_t question = target.find('?');
  if (question != std::string_view::npos) AddPairs(target.substr(question + 1), form_);
}

// The reference points into form_ or to a static empty string. form_ is not changed after the
// first call, so the reference holds as long as the context lives.
const std::string& RequestContext::FormValue(std::string_view name) {
  static const std::string kEmpty;
  if (!formParsed_) parseForm();
  for (const auto& [key, value] : form_) {
    if (key == name) return value;
  }
  return kEmpty;
}

StringResponse EmptyResponse(const RequestContext& context, http::status status) {
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.prepare_payload();
  return response;
}

std::string HeaderText(const StringResponse& response) {
  std::string out;
  out.reserve(256);
  out += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  const unsigned code = response.result_int();
  // The digits are written singly: 404 gives 4, then 40 % 10 = 0, then 4.
  out += static_cast<char>('0' + code / 100 % 10);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  out += response.reason();
  out += "\r\n";
  for (const auto& field : response.base()) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace tarnwick::server
