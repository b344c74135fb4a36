#include "sftp/host_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/format.h"

namespace tarnwick::sftp {
namespace {

// A stand-in for a known-hosts file that is not configured: empty to read,
// and never written to.
constexpr const char* kNoFile = "/dev/null";

// Two first connections to the same new host must not both append its
// key, and a check must not read a half-written line.
std::mutex knownHostsLock;

// The network address the connection reached, numeric, and its port.
std::pair<std::string, int> PeerAddress(ssh_session ssh) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  socket_t fd = ssh_get_fd(ssh);
  if (fd == SSH_INVALID_SOCKET ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return {"unknown", 0};
  }
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {"unknown", 0};
  }
  return {host, std::atoi(service)};
}

// The server's key as a known-hosts line for its network address.
Result<std::string> PresentedKeyLine(ssh_session ssh) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(ssh, &key) != SSH_OK || key == nullptr) {
    return Fail(Errorf("ssh host key: %s", std::string(ssh_get_error(ssh))));
  }
  char* base64 = nullptr;
  std::string type;
  const enum ssh_keytypes_e keyType = ssh_key_type(key);
  if (keyType == SSH_KEYTYPE_ECDSA_P256 || keyType == SSH_KEYTYPE_ECDSA_P384 ||
      keyType == SSH_KEYTYPE_ECDSA_P521) {
    const char* name = ssh_pki_key_ecdsa_name(key);
    type = name != nullptr ? name : "ecdsa";
  } else {
    const char* name = ssh_key_type_to_char(keyType);
    type = name != nullptr ? name : "unknown";
  }
  const int exported = ssh_pki_export_pubkey_base64(key, &base64);
  ssh_key_free(key);
  if (exported != SSH_OK || base64 == nullptr)
    return Fail(Error("ssh host key: cannot encode the server's key"));
  auto [address, port] = PeerAddress(ssh);
  std::string line = KnownHostsLine(address, port, type, base64);
  ssh_string_free_char(base64);
  return line;
}

// Appends the session's entry to the service's file, created owner-only.
Result<void> Record(ssh_session ssh, const std::string& file) {
  // libssh builds this entry from the host and port set on the session. It can therefore differ
  // from the logged line, which uses the numeric address.
  char* entry = nullptr;
  if (ssh_session_export_known_hosts_entry(ssh, &entry) != SSH_OK || entry == nullptr) {
    return Fail(Errorf("Could not record the host key: %s", std::string(ssh_get_error(ssh))));
  }
  std::string line = entry;
  ssh_string_free_char(entry);
  // An entry without a line end would run together with the one appended next.
  if (line.empty() || line.back() != '\n') line += '\n';
  // O_APPEND puts the line after whatever the file already holds. The mode given here applies only
  // to a newly created file, so the permissions are set again for one that already exists.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrnoError("Could not record the host key: open " + file, errno));
  (void)::fchmod(fd, 0600);
  ssize_t written = ::write(fd, line.data(), line.size());
  // Saved at once, because close may overwrite errno.
  int writeErrno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    return Fail(ErrnoError("Could not record the host key: write " + file, writeErrno));
  }
  return Ok();
}

}  // namespace

void ConfigureKnownHosts(ssh_session ssh, const SshOptions& options) {
  const std::string& own =
      options.knownHostsFile.empty() ? std::string(kNoFile) : options.knownHostsFile;
  const std::string& system =
      options.systemKnownHostsFile.empty() ? std::string(kNoFile) : options.systemKnownHostsFile;
  ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, own.c_str());
  ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, system.c_str());
}

Result<void> CheckHostKey(ssh_session ssh, const SshOptions& options, const std::string& address,
                          logging::Logger& logger) {
  Result<std::string> presented = PresentedKeyLine(ssh);
  if (!presented) return Fail(presented.error());

  std::lock_guard lock(knownHostsLock);
  switch (ssh_session_is_known_server(ssh)) {
    case SSH_KNOWN_HOSTS_OK:
      logger.Infof("Connect SSH: %s", *presented);
      return Ok();
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      // Trusted on first use: a later connection that meets another key is
      // refused.
      logger.Warnf("Connect SSH: %s", *presented);
      if (options.knownHostsFile.empty()) return Ok();
      return Record(ssh, options.knownHostsFile);
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      logger.Warnf("Connect SSH: %s", *presented);
      return Fail(
          Error(Format("The host key of %s has changed: connection refused (if the server was "
                       "reinstalled, remove its entry from %s)",
                       address,
                       options.knownHostsFile.empty() ? std::string("the known hosts")
                                                      : options.knownHostsFile),
                ErrorKind::kPermissionDenied));
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Fail(Errorf("Could not check the host key of %s: %s", address,
                         std::string(ssh_get_error(ssh))));
  }
}

}  // namespace tarnwick::sftp
