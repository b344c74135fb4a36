// FTP downloads and listings over libcurl: plain FTP, passive data
// connections, binary transfers, the size asked with SIZE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "remote/remote_files.h"

namespace tarnwick::remote {

// The port of an FTP source: its own when between 1 and 65535, else 21.
int32_t FtpPort(int32_t port);

// The address of path on the source's server ("ftp://host:port/..."); an
// absolute path stays absolute, a relative one is taken from the login
// folder. With pattern, the last element is left as it is (libcurl
// matches it). Error for a server name unfit for an address.
Result<std::string> FtpUrl(const sources::LogDescriptor& descriptor, const std::string& path,
                           bool pattern = false);

std::unique_ptr<RemoteFileFetcher> NewFtpFetcher(FetchContext& files);
std::unique_ptr<RemoteDirectoryLister> NewFtpLister(FetchContext& files);

}  // namespace tarnwick::remote
