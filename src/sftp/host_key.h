// The host-key check of an SSH connection: the server's key against the
// service's own known-hosts file and the system's, trust on first use.
// Internal to the sftp module (SftpClient::Connect uses it).
#pragma once

#include <string>

#include "base/error.h"
#include "logging/logger.h"
#include "sftp/sftp_client.h"

namespace tarnwick::sftp {

// Points the session at the known-hosts files of options. Call before
// ssh_connect, so that key exchange prefers the key types already on
// record for the host.
void ConfigureKnownHosts(ssh_session_struct* ssh, const SshOptions& options);

// After ssh_connect, before any login: logs the server's known-hosts line
// as "Connect SSH: %s" (a warning when the host is new or its key changed,
// information otherwise), records the key of a new host in
// options.knownHostsFile, and refuses a host whose recorded key differs
// with an error naming address and the file to correct.
Result<void> CheckHostKey(ssh_session_struct* ssh, const SshOptions& options,
                          const std::string& address, logging::Logger& logger);

}  // namespace tarnwick::sftp
