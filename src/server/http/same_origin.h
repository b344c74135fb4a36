// The cross-site check for requests that change state.
#pragma once

#include <string_view>

#include "server/http/http_types.h"

namespace tarnwick::server {

// Whether an Origin (or, when the request has none, Referer) header names
// the origin the request was sent to: the same scheme as ownScheme (see
// OwnScheme), the same host as the request's Host header and the same
// port. Only "http" and "https" are accepted. Schemes and host names are
// compared without regard to letter case, ports exactly; a missing port
// stands for its scheme's default (80 for http, 443 for https): the
// header's own scheme on the header side, ownScheme on the Host side.
// Anything that does not parse, "null" and an empty text give false: the
// caller decides what a request without either header means.
bool SameOrigin(std::string_view originOrReferer, std::string_view host,
                std::string_view ownScheme);

// The scheme a browser used to reach the service: "https" when a proxy in
// front, which ended TLS, says so ("X-Forwarded-Proto: https", or the
// first element of "Forwarded" with "proto=https"); otherwise "http", the
// only one the service speaks itself. A page of another site cannot set
// either header on a request it makes: both need a preflight the service
// never grants.
std::string_view OwnScheme(const Request& request);

}  // namespace tarnwick::server
