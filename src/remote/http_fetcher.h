// HTTP(S) downloads over libcurl: redirects followed (to HTTP and HTTPS
// only), server certificates verified against the system's roots, a status
// outside 200..299 an error ("Response status: %s").
#pragma once

#include <memory>
#include <string>

#include "remote/remote_files.h"

namespace tarnwick::remote {

// The address an HTTP source names: "https://" for port 443, else
// "http://"; the server; ":port" unless the port is 80, 443 or outside
// 1..65535; the source's path with a "/" in front when it has none.
std::string makeUrl(const sources::LogDescriptor& descriptor);

std::unique_ptr<RemoteFileFetcher> NewHttpFetcher(FetchContext& files);

}  // namespace tarnwick::remote
