// HTTP(S) downloads over libcurl: redirects followed as RedirectPolicy
// allows (to HTTP and HTTPS only, never from https to http, never to a
// local address the source's own host is not), server certificates
// verified against the system's roots, a status outside 200..299 an error
// ("Response status: %s").
#pragma once

#include <memory>
#include <string>

#include "remote/remote_files.h"

namespace tarnwick::remote {

// The address an HTTP source names: its scheme (HttpScheme: as written, or
// for a source stored before the scheme was kept "https" for port 443 and
// "http" otherwise) and "://"; the server (an IPv6 address in brackets);
// ":port" unless the port is the scheme's default (80, 443) or outside
// 1..65535; the source's path with a "/" in front when it has none.
std::string makeUrl(const sources::LogDescriptor& descriptor);

std::unique_ptr<RemoteFileFetcher> NewHttpFetcher(FetchContext& files);

}  // namespace tarnwick::remote
