// The SFTP fetcher and lister of SSH sources: a download of one file into
// the cache (what an export of an SSH log reads), and the listing of a
// multi-file source, its pattern expanded on the server. Both connect
// through the service's one SFTP pool, with its options and host-key check;
// neither takes a pooled connection, since a download or a listing holds
// its connection for its whole run.
#pragma once

#include <memory>

#include "remote/remote_files.h"
#include "sftp/sftp_conn_pool.h"

namespace tarnwick::remote {

// files and pool are borrowed and must outlive what is returned (the cache
// owns its fetchers and stops their tasks first).
std::unique_ptr<RemoteFileFetcher> NewSftpFetcher(FetchContext& files,
                                                  const sftp::SftpConnPool& pool);
std::unique_ptr<RemoteDirectoryLister> NewSftpLister(FetchContext& files,
                                                     const sftp::SftpConnPool& pool);

}  // namespace tarnwick::remote
