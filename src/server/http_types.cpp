#include "server/http_types.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tarnwick::server {

RequestContext::RequestContext(Request& request, std::string path, asio::ip::tcp::endpoint remote,
                               std::stop_token stop)
    : request(request), path(std::move(path)), remote(std::move(remote)), stop(std::move(stop)) {}

namespace {

// Adds the decoded pairs of a query text ("a=1&b=x+y"); a malformed text
// adds nothing. Later pairs do not replace earlier ones: the first value of
// a name counts.
void AddPairs(std::string_view query, std::map<std::string, std::string, std::less<>>& into, bool replace) {
  std::string relative = "?" + std::string(query);
  auto parsed = boost::urls::parse_relative_ref(relative);
  if (!parsed) return;
  std::map<std::string, std::string, std::less<>> seen;
  for (auto param : parsed->params()) {
    std::string key = param.key;
    if (seen.contains(key)) continue;
    seen.emplace(key, param.has_value ? std::string(param.value) : std::string());
  }
  for (auto& [key, value] : seen) {
    if (replace) {
      into[key] = std::move(value);
    } else {
      into.emplace(key, std::move(value));
    }
  }
}

}  // namespace

void RequestContext::parseForm() {
  formParsed_ = true;
  std::string_view target = request.target();
  size_t question = target.find('?');
  if (question != std::string_view::npos) AddPairs(target.substr(question + 1), form_, false);
  if (request.method() == http::verb::post || request.method() == http::verb::put ||
      request.method() == http::verb::patch) {
    auto type = request.find(http::field::content_type);
    if (type != request.end()) {
      std::string_view value = type->value();
      value = value.substr(0, value.find(';'));
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      if (value == "application/x-www-form-urlencoded") AddPairs(request.body(), form_, true);
    }
  }
}

const std::string& RequestContext::FormValue(std::string_view name) {
  static const std::string kEmpty;
  if (!formParsed_) parseForm();
  auto it = form_.find(name);
  return it == form_.end() ? kEmpty : it->second;
}

StringResponse EmptyResponse(const RequestContext& context, http::status status) {
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.prepare_payload();
  return response;
}

}  // namespace tarnwick::server
