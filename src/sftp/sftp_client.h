// One SSH connection with an SFTP client over it: connect, check the
// server's host key, log in by password, then stat, open, read and list
// files on the server. The connection pool and the SFTP download and
// listing are built on it; nothing else in the system talks to libssh.
//
//   SshOptions options{.knownHostsFile = dataFolder + "/known_hosts"};
//   auto client = SftpClient::Connect({host, port, user, password}, options, logger);
//   if (!client) return Fail(client.error());   // never carries the password
//   auto file = (*client)->Open("/var/log/syslog");
//
// Host keys: the server's key is checked against the service's own
// known-hosts file and the system's. A host with no entry in either is
// trusted on first use: its key is appended to the service's file and its
// known-hosts line logged as a warning ("Connect SSH: %s"). A host whose
// recorded key differs is refused before the password is sent.
//
// Threads: a client and its files are used by one thread at a time.
// Connect may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logging/logger.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;

namespace tarnwick::sftp {

// A connect (TCP, key exchange, login) that takes longer gives up: a dead
// or filtered server must not hold a request or a download for minutes.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// Any later request (a read, a stat) that gets no answer for this long
// fails, so that a server that stopped answering cannot hang a page read,
// a follower or a download.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// The port of a server whose configured port is not a valid one (0 means
// "the default").
inline constexpr int32_t kDefaultSshPort = 22;

// Where to connect and as whom.
struct SshTarget {
  std::string host;
  int32_t port = 0;  // outside 1..65535: 22
  std::string user;
  std::string password;
};

struct SshOptions {
  // The service's own known-hosts file (created with mode 0600 when a first
  // host is trusted). Empty: no host is ever recorded, so every host counts
  // as new (tests of other parts only).
  std::string knownHostsFile;
  // The system-wide file, read only.
  std::string systemKnownHostsFile = "/etc/ssh/ssh_known_hosts";
};

// The service's own known-hosts file in its data folder.
std::string KnownHostsFile(const std::string& dataFolder);
// port when it lies in 1..65535, otherwise 22.
int32_t EffectivePort(int32_t port);
// path without a leading "~/": the server resolves relative paths against
// the login folder.
std::string_view WithoutHomePrefix(std::string_view path);
// A host's line in OpenSSH's known-hosts form: the address bare for port
// 22, "[address]:port" otherwise, then the key type and the key in base64.
std::string KnownHostsLine(std::string_view address, int port, std::string_view keyType,
                           std::string_view keyBase64);

// How much one listing may read from a server: a hostile or broken server
// must not make the service keep an endless folder. Every entry the server
// names counts, and the bytes of its names.
struct ListingBudget {
  int64_t entries = 0;
  int64_t bytes = 0;
};

// The error of a listing past its budget (kind kTooLarge).
Error ListingTooLarge(const ListingBudget& limits, bool byEntries);

// What the server says of a path.
struct SftpAttributes {
  int64_t size = 0;
  bool isDirectory = false;
  bool isRegular = false;
};

// A file on the server, open for reading.
class SftpFile {
 public:
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  // Reads at the current position; 0 at the end of the file.
  Result<size_t> Read(std::span<char> buffer);
  // Reads at offset and leaves the position after the bytes read. A large
  // buffer is asked for in several requests sent at once (one round trip,
  // not one per request); the answer may be shorter than the buffer before
  // the end of the file as well as at it.
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset);
  Result<int64_t> Seek(int64_t position);
  int64_t Tell() const;
  // The size of the open file, asked of the server.
  Result<int64_t> Size();
  // Closes the handle on the server; a second Close does nothing.
  Result<void> Close();
  const std::string& Path() const { return path_; }

 private:
  friend class SftpClient;
  SftpFile(sftp_file_struct* file, sftp_session_struct* sftp, std::string path)
      : file_(file), sftp_(sftp), path_(std::move(path)) {}
  Error failure(std::string_view what) const;

  sftp_file_struct* file_;
  sftp_session_struct* sftp_;  // borrowed from the client, which outlives the file
  std::string path_;
};

class SftpClient {
 public:
  // Connects to target (port defaulted), checks the host key, logs in and
  // starts the SFTP client. Errors name the host and the step that failed
  // and never carry the password. logger receives the "Connect SSH: %s"
  // line.
  static Result<std::unique_ptr<SftpClient>> Connect(const SshTarget& target,
                                                     const SshOptions& options,
                                                     logging::Logger& logger);
  // Closes what is still open (see Close).
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // Attributes of path, following links.
  Result<SftpAttributes> Stat(const std::string& path);
  // Opens path read-only. The file must be closed or destroyed before the
  // client.
  Result<std::unique_ptr<SftpFile>> Open(const std::string& path);
  // The names in a folder, "." and ".." left out, in the server's order.
  // Every entry read is taken from budget; a folder that would take more
  // than is left fails with ListingTooLarge (kind kTooLarge), having kept
  // nothing. limits is the whole budget, for the message.
  Result<std::vector<std::string>> ReadDir(const std::string& path, ListingBudget& budget,
                                           const ListingBudget& limits);
  // Expands a file-name pattern on the server as a shell does: "*", "?"
  // and "[...]" within one path element, a leading "." only matched by a
  // leading ".", matches sorted. A path without pattern characters gives
  // itself when it exists (a folder path ending in "/" gives the folder).
  // Folders that cannot be read give no matches. All folders read share
  // limits: past it the expansion fails (kind kTooLarge).
  Result<std::vector<std::string>> ExpandPattern(const std::string& pattern,
                                                 const ListingBudget& limits);

  // Ends the SFTP client and the SSH connection; the error of the last
  // step that failed. A second Close does nothing.
  Result<void> Close();
  // "host:port" as connected, for messages.
  const std::string& Address() const { return address_; }

 private:
  SftpClient() = default;
  Error failure(std::string_view what) const;

  ssh_session_struct* ssh_ = nullptr;
  sftp_session_struct* sftp_ = nullptr;
  std::string address_;
};

}  // namespace tarnwick::sftp
