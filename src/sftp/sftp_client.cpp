#include "sftp/sftp_client.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "sftp/host_key.h"

namespace tarnwick::sftp {
namespace {

// One request of a pipelined read. Servers answer reads of up to 64 KB
// (OpenSSH up to 255 KB); OpenSSH's own client asks for 32 KB at a time.
constexpr size_t kReadRequest = 32 * 1024;
// Requests in flight for one ReadAt, which bounds a read to 4 MB.
constexpr size_t kMaxRequestsInFlight = 128;

// The server's status in words, for the codes a user may meet.
std::string_view StatusText(int status) {
  switch (status) {
    case SSH_FX_EOF:
      return "end of file";
    case SSH_FX_NO_SUCH_FILE:
      return "no such file";
    case SSH_FX_PERMISSION_DENIED:
      return "permission denied";
    case SSH_FX_NO_CONNECTION:
      return "no connection";
    case SSH_FX_CONNECTION_LOST:
      return "connection lost";
    case SSH_FX_OP_UNSUPPORTED:
      return "operation not supported";
    case SSH_FX_NO_SUCH_PATH:
      return "no such path";
    default:
      return "";
  }
}

ErrorKind StatusKind(int status) {
  switch (status) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
      return ErrorKind::kNotFound;
    case SSH_FX_PERMISSION_DENIED:
      return ErrorKind::kPermissionDenied;
    case SSH_FX_EOF:
      return ErrorKind::kEndOfFile;
    default:
      return ErrorKind::kOther;
  }
}

Error SftpFailure(sftp_session sftp, std::string_view what) {
  const int status = sftp != nullptr ? sftp_get_error(sftp) : SSH_FX_OK;
  std::string_view text = StatusText(status);
  std::string detail = !text.empty()     ? std::string(text)
                       : sftp != nullptr ? std::string(ssh_get_error(sftp->session))
                                         : std::string("not connected");
  if (detail.empty()) detail = "request failed";
  return Error(Format("sftp %s: %s", what, detail), StatusKind(status));
}

bool IsPatternElement(std::string_view element) {
  return element.find_first_of("*?[") != std::string_view::npos;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> elements;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    elements.emplace_back(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return elements;
}

// An empty folder means a relative path, so "" and "a" give "a" and not "/a". A folder already
// ending in a slash, such as "/", gets no second one.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void EnsureLibrary() {
  // Connections may be started from several threads; the flag lets one of them initialise libssh
  // while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

std::string KnownHostsFile(const std::string& dataFolder) { return dataFolder + "/known_hosts"; }

// Zero, negative numbers and values such as 70000 give the default port.
int32_t EffectivePort(int32_t port) { return port >= 1 && port <= 65535 ? port : kDefaultSshPort; }

std::string_view WithoutHomePrefix(std::string_view path) {
  // "~/logs" becomes "logs", a relative path that the server resolves from the login folder. A
  // bare "~" or "~name/x" stays as it is.
  if (path.starts_with("~/")) path.remove_prefix(2);
  return path;
}

std::string KnownHostsLine(std::string_view address, int port, std::string_view keyType,
                           std::string_view keyBase64) {
  std::string host =
      port == kDefaultSshPort ? std::string(address) : Format("[%s]:%d", address, port);
  return Format("%s %s %s", host, keyType, keyBase64);
}

// --- SftpFile ---------------------------------------------------------------

SftpFile::~SftpFile() { (void)Close(); }

Error SftpFile::failure(std::string_view what) const {
  return SftpFailure(sftp_, Format("%s %s", what, path_));
}

// Reads at the current position and moves it on. The result may be shorter than the buffer, and 0
// means end of file.
Result<size_t> SftpFile::Read(std::span<char> buffer) {
  if (file_ == nullptr) return Fail(Errorf("File not open: %s", path_));
  ssize_t n = sftp_read(file_, buffer.data(), buffer.size());
  if (n < 0) return Fail(failure("read"));
  return static_cast<size_t>(n);
}

Result<size_t> SftpFile::ReadAt(std::span<char> buffer, int64_t offset) {
  if (file_ == nullptr) return Fail(Errorf("File not open: %s", path_));
  if (offset < 0)
    return Fail(Error(Format("sftp read %s: negative offset", path_), ErrorKind::kInvalidArgument));
  if (sftp_seek64(file_, static_cast<uint64_t>(offset)) != 0) return Fail(failure("seek"));
  if (buffer.size() <= kReadRequest) return Read(buffer);

  // Send every request first, then collect the answers in order: the file
  // arrives in one round trip. Every request is collected, even after a
  // short answer or a failure, since an uncollected answer stays queued in
  // the client.
  const size_t requests =
      std::min(kMaxRequestsInFlight, (buffer.size() + kReadRequest - 1) / kReadRequest);
  std::vector<int> ids;
  ids.reserve(requests);
  for (size_t i = 0; i < requests; ++i) {
    const size_t length = std::min(kReadRequest, buffer.size() - i * kReadRequest);
    int id = sftp_async_read_begin(file_, static_cast<uint32_t>(length));
    if (id < 0) break;
    ids.push_back(id);
  }
  size_t done = 0;
  bool contiguous = true;
  std::optional<Error> error;
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t length = std::min(kReadRequest, buffer.size() - i * kReadRequest);
    // After an end-of-file answer the library would answer 0 without
    // taking the later answers off its queue: they would pile up for the
    // life of a pooled connection.
    file_->eof = 0;
    int n = sftp_async_read(file_, buffer.data() + i * kReadRequest, static_cast<uint32_t>(length),
                            static_cast<uint32_t>(ids[i]));
    if (n < 0) {
      if (contiguous && !error) error = failure("read");
      contiguous = false;
      continue;
    }
    if (!contiguous) continue;
    done += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < length) contiguous = false;
  }
  if (done == 0 && error) return Fail(*error);
  if (ids.empty()) return Fail(failure("read"));
  // The position follows the bytes returned, not the requests sent.
  (void)sftp_seek64(file_, static_cast<uint64_t>(offset) + done);
  return done;
}

Result<int64_t> SftpFile::Seek(int64_t position) {
  if (file_ == nullptr) return Fail(Errorf("File not open: %s", path_));
  if (position < 0)
    return Fail(Error(Format("sftp seek %s: negative offset", path_), ErrorKind::kInvalidArgument));
  if (sftp_seek64(file_, static_cast<uint64_t>(position)) != 0) return Fail(failure("seek"));
  return position;
}

int64_t SftpFile::Tell() const {
  return file_ == nullptr ? 0 : static_cast<int64_t>(sftp_tell64(file_));
}

Result<int64_t> SftpFile::Size() {
  if (file_ == nullptr) return Fail(Errorf("File not open: %s", path_));
  // Asks the server on each call, so the size of a file that is still growing is the current one.
  sftp_attributes attributes = sftp_fstat(file_);
  if (attributes == nullptr) return Fail(failure("stat"));
  auto size = static_cast<int64_t>(attributes->size);
  sftp_attributes_free(attributes);
  return size;
}

Result<void> SftpFile::Close() {
  if (file_ == nullptr) return Ok();
  sftp_file file = file_;
  // Cleared before the request, so a second Close, including the destructor's, does nothing even
  // when the first one failed. The library frees the handle in either case.
  file_ = nullptr;
  if (sftp_close(file) != SSH_NO_ERROR) return Fail(SftpFailure(sftp_, Format("close %s", path_)));
  return Ok();
}

// --- SftpClient -------------------------------------------------------------

Result<std::unique_ptr<SftpClient>> SftpClient::Connect(const SshTarget& target,
                                                        const SshOptions& options,
                                                        logging::Logger& logger) {
  EnsureLibrary();
  const int32_t port = EffectivePort(target.port);
  std::unique_ptr<SftpClient> client(new SftpClient());
  client->address_ = Format("%s:%d", target.host, port);
  if (target.host.empty()) return Fail(Errorf("ssh connect %s: no server given", client->address_));

  client->ssh_ = ssh_new();
  if (client->ssh_ == nullptr)
    return Fail(Errorf("ssh connect %s: out of memory", client->address_));
  ssh_session ssh = client->ssh_;
  unsigned int portValue = static_cast<unsigned int>(port);
  long timeout = static_cast<long>(kConnectTimeout.count());
  bool processConfig = false;
  ssh_options_set(ssh, SSH_OPTIONS_HOST, target.host.c_str());
  ssh_options_set(ssh, SSH_OPTIONS_PORT, &portValue);
  if (!target.user.empty()) ssh_options_set(ssh, SSH_OPTIONS_USER, target.user.c_str());
  ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
  // The service account's ~/.ssh/config and /etc/ssh/ssh_config are not
  // ours to follow: hosts, ports and keys come from the source alone.
  ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  ConfigureKnownHosts(ssh, options);

  if (ssh_connect(ssh) != SSH_OK) {
    return Fail(Errorf("ssh connect %s: %s", client->address_, std::string(ssh_get_error(ssh))));
  }
  // The key is checked before anything of the login leaves this process.
  if (Result<void> trusted = CheckHostKey(ssh, options, client->address_, logger); !trusted) {
    return Fail(trusted.error());
  }
  if (ssh_userauth_password(ssh, nullptr, target.password.c_str()) != SSH_AUTH_SUCCESS) {
    return Fail(Error(Format("ssh login to %s as %s: %s", client->address_, target.user,
                             std::string(ssh_get_error(ssh))),
                      ErrorKind::kPermissionDenied));
  }
  timeout = static_cast<long>(kIdleTimeout.count());
  ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);

  client->sftp_ = sftp_new(ssh);
  if (client->sftp_ == nullptr) {
    return Fail(Errorf("sftp start %s: %s", client->address_, std::string(ssh_get_error(ssh))));
  }
  if (sftp_init(client->sftp_) != SSH_OK) {
    Error error = SftpFailure(client->sftp_, Format("start %s", client->address_));
    return Fail(error);
  }
  return client;
}

SftpClient::~SftpClient() { (void)Close(); }

Error SftpClient::failure(std::string_view what) const { return SftpFailure(sftp_, what); }

// Follows symbolic links, so a link is described by what it points to.
Result<SftpAttributes> SftpClient::Stat(const std::string& path) {
  if (sftp_ == nullptr) return Fail(Errorf("sftp stat %s: not connected", path));
  sftp_attributes attributes = sftp_stat(sftp_, path.c_str());
  if (attributes == nullptr) return Fail(failure(Format("stat %s", path)));
  SftpAttributes out;
  out.size = static_cast<int64_t>(attributes->size);
  // The permission bits carry the file type, but a server may leave them out. The type libssh
  // worked out is then used instead.
  if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    out.isDirectory = S_ISDIR(attributes->permissions);
    out.isRegular = S_ISREG(attributes->permissions);
  } else {
    out.isDirectory = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    out.isRegular = attributes->type == SSH_FILEXFER_TYPE_REGULAR;
  }
  sftp_attributes_free(attributes);
  return out;
}

Result<std::unique_ptr<SftpFile>> SftpClient::Open(const std::string& path) {
  if (sftp_ == nullptr) return Fail(Errorf("sftp open %s: not connected", path));
  sftp_file file = sftp_open(sftp_, path.c_str(), O_RDONLY, 0);
  if (file == nullptr) return Fail(failure(Format("open %s", path)));
  // The file keeps a borrowed pointer to this session, which Close frees, so the file must be
  // closed first.
  return std::unique_ptr<SftpFile>(new SftpFile(file, sftp_, path));
}

Error ListingTooLarge(const ListingBudget& limits, bool byEntries) {
  if (byEntries)
    return Error(Format("The listing has more than %d entries", limits.entries),
                 ErrorKind::kTooLarge);
  return Error(Format("The listing is longer than %d bytes", limits.bytes), ErrorKind::kTooLarge);
}

Result<std::vector<std::string>> SftpClient::ReadDir(const std::string& path, ListingBudget& budget,
                                                     const ListingBudget& limits) {
  if (sftp_ == nullptr) return Fail(Errorf("sftp list %s: not connected", path));
  sftp_dir dir = sftp_opendir(sftp_, path.empty() ? "." : path.c_str());
  if (dir == nullptr) return Fail(failure(Format("list %s", path)));
  std::vector<std::string> names;
  std::optional<Error> tooLarge;
  while (sftp_attributes entry = sftp_readdir(sftp_, dir)) {
    std::string name = entry->name != nullptr ? entry->name : "";
    const int64_t bytes =
        static_cast<int64_t>(name.size()) +
        (entry->longname != nullptr ? static_cast<int64_t>(std::strlen(entry->longname)) : 0);
    sftp_attributes_free(entry);
    budget.entries -= 1;
    budget.bytes -= bytes;
    if (budget.entries < 0 || budget.bytes < 0) {
      tooLarge = ListingTooLarge(limits, budget.entries < 0);
      break;
    }
    if (name.empty() || name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  const bool complete = sftp_dir_eof(dir) != 0;
  Error error = failure(Format("list %s", path));
  sftp_closedir(dir);
  if (tooLarge) return Fail(*tooLarge);
  if (!complete) return Fail(error);
  return names;
}

Result<std::vector<std::string>> SftpClient::ExpandPattern(const std::string& pattern,
                                                           const ListingBudget& limits) {
  if (!IsPatternElement(pattern)) {
    if (pattern.empty() || !Stat(pattern)) return std::vector<std::string>();
    return std::vector<std::string>{pattern};
  }
  // Walk the path element by element: plain elements are appended as they
  // are, pattern elements are matched against the folder's names.
  ListingBudget budget = limits;
  std::vector<std::string> elements = SplitPath(pattern);
  std::vector<std::string> candidates{pattern.starts_with('/') ? "/" : ""};
  size_t first = pattern.starts_with('/') ? 1 : 0;
  bool matched = false;  // the last element was matched against names read from the server
  for (size_t i = first; i < elements.size() && !candidates.empty(); ++i) {
    const std::string& element = elements[i];
    std::vector<std::string> next;
    matched = IsPatternElement(element);
    if (!matched) {
      for (const std::string& candidate : candidates) {
        if (element.empty()) {
          // "a//b" or a trailing "/": the folder itself, as a folder.
          next.push_back(candidate.empty() || candidate.back() == '/' ? candidate
                                                                      : candidate + "/");
        } else {
          next.push_back(JoinPath(candidate, element));
        }
      }
    } else {
      for (const std::string& candidate : candidates) {
        Result<std::vector<std::string>> names = ReadDir(candidate, budget, limits);
        if (!names && names.error().Is(ErrorKind::kTooLarge)) return Fail(names.error());
        if (!names) continue;
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
          if (fnmatch(element.c_str(), name.c_str(), FNM_PERIOD) == 0)
            next.push_back(JoinPath(candidate, name));
        }
      }
    }
    candidates = std::move(next);
  }
  if (matched) return candidates;
  // Plain elements after the last pattern: only what exists counts.
  std::vector<std::string> matches;
  for (const std::string& candidate : candidates) {
    if (!candidate.empty() && Stat(candidate)) matches.push_back(candidate);
  }
  return matches;
}

Result<void> SftpClient::Close() {
  Result<void> result = Ok();
  // The SFTP session runs over a channel of the SSH session, so it is freed first. Both pointers
  // are cleared, which makes a second call, such as the destructor's, do nothing.
  if (sftp_ != nullptr) {
    sftp_free(sftp_);
    sftp_ = nullptr;
  }
  if (ssh_ != nullptr) {
    // A session whose connection failed or was lost is only freed, without a disconnect message.
    if (ssh_is_connected(ssh_)) ssh_disconnect(ssh_);
    ssh_free(ssh_);
    ssh_ = nullptr;
  }
  return result;
}

}  // namespace tarnwick::sftp
