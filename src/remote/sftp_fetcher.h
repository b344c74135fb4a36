// The SFTP fetcher and lister of SSH sources: a download of one file into
// the cache (what an export of an SSH log reads), and the listing of a
// multi-file source, its pattern expanded on the server. Both connect with
// the host-key check of sftp::SftpClient; neither uses the connection pool,
// since a download or a listing holds its connection for its whole run.
#pragma once

#include <memory>

#include "remote/remote_files.h"
#include "sftp/sftp_client.h"

namespace tarnwick::remote {

// files is borrowed and must outlive what is returned (the cache owns its
// fetchers and stops their tasks first).
std::unique_ptr<RemoteFileFetcher> NewSftpFetcher(FetchContext& files, sftp::SshOptions options);
std::unique_ptr<RemoteDirectoryLister> NewSftpLister(FetchContext& files, sftp::SshOptions options);

}  // namespace tarnwick::remote
