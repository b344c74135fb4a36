// Files on SSH servers, read in place over SFTP: byte ranges on demand
// through the service's one SFTP pool, so a huge remote log is never
// copied to be paged or followed. An export downloads a copy into the
// remote cache, and a multi-file source is listed by the cache's SFTP
// lister; both connect through the same pool.
#pragma once

#include <memory>

#include "reach/reach.h"
#include "remote/remote_files.h"
#include "sftp/sftp_conn_pool.h"

namespace tarnwick::reach {

// pool and cache are borrowed and outlive the family.
std::shared_ptr<Family> NewSshFamily(sftp::SftpConnPool& pool, remote::Files& cache);
// Releases the pool's idle connections while the service runs, and closes
// the pool when it stops. pool is borrowed and outlives the upkeep.
std::shared_ptr<Upkeep> NewPoolUpkeep(sftp::SftpConnPool& pool);

}  // namespace tarnwick::reach
