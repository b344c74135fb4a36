// The cross-site check for requests that change state.
#pragma once

#include <string_view>

namespace tarnwick::server {

// Whether an Origin (or, when the request has none, Referer) header names
// the same host and port as the request's Host header. The scheme of the
// header is dropped; only "http" and "https" are accepted. Host names are
// compared without regard to letter case, ports exactly; a missing port
// stands for the scheme's default (80 for http, 443 for https) on the
// header side and for that same default on the Host side. Anything that
// does not parse, "null" and an empty text give false: the caller decides
// what a request without either header means.
bool SameOrigin(std::string_view originOrReferer, std::string_view host);

}  // namespace tarnwick::server
