/*
 * Runs a private sshd on a loopback port, logging in to one machine account that fixtures of
 * several test processes share. Start prepares the account under an exclusive setup lock, takes a
 * shared users lock that marks this fixture as a user of it, makes the test's folder, then writes
 * the configuration and launches the daemon. The destructor stops the daemon, and the fixture that
 * can then take the users lock exclusively was the last one and locks the account. Restart keeps
 * port, account and folder.
 */
#include "testing/ssh_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Must be absolute: Subprocess does no PATH search, and sshd refuses to start without a full path
// because it executes itself again.
constexpr const char* kSshd = "/usr/sbin/sshd";
// Where the fixtures of all test processes agree on the account's password.
constexpr const char* kStateFolder = "/tmp/tarnwick-sftp-test";
// How long sshd may take to listen after it was started.
constexpr std::chrono::seconds kStartDeadline{20};

std::string StatePath(const char* name) { return std::string(kStateFolder) + "/" + name; }

// The lock lives as long as the returned descriptor, so closing it is the unlock. O_CLOEXEC keeps
// started programs from inheriting the descriptor and holding the lock on. With LOCK_NB a held
// lock gives -1 at once instead of waiting.
int LockFile(const std::string& path, int operation) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, operation) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Letters and digits only, so that it passes through a shell unquoted.
std::string RandomPassword() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // The upper bound is inclusive and sizeof counts the terminating NUL, hence minus 2: 56
  // characters give sizeof 57 and indexes 0 to 55.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}

// Any status but 0 counts as failure, including RunToEnd's -1 for a time-out. why may be null when
// nobody wants the reason.
bool Run(std::vector<std::string> args, std::string* why) {
  RunResult result = RunToEnd(args);
  if (result.status == 0) return true;
  if (why) *why = args[0] + " failed: " + result.err;
  return false;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. Returns 0
// when either call fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Probes with a real TCP connection; while nothing listens, loopback refuses it at once, so launch
// can poll with this.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Every process below root, found through /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry :
       fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // resumes after the last one: "812 (a) b) S 640" gives state S and parent 640.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{root};
  // found grows while it is walked, so grandchildren are reached too; an index stays valid where
  // push_back would break an iterator. With root 10 and pairs (11, 10) and (12, 11) it becomes 10,
  // 11, 12, and the root is dropped at the end.
  for (size_t i = 0; i < found.size(); ++i) {
    for (auto [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// Serialises setting up and tearing down the shared account.
class SetupLock {
 public:
  SetupLock() : fd_(LockFile(StatePath("setup.lock"), LOCK_EX)) {}
  ~SetupLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Tells apart the folders of several fixtures in one process, which share a process id.
std::atomic<int> folderCounter{0};

}  // namespace

std::unique_ptr<TestSshServer> TestSshServer::Start(std::string* why) {
  if (::geteuid() != 0) {
    *why = "the sshd fixture needs root (password logins use a machine account)";
    return nullptr;
  }
  if (::access(kSshd, X_OK) != 0) {
    *why = "OpenSSH's sshd is not installed (scripts/install-deps.sh)";
    return nullptr;
  }
  ::mkdir(kStateFolder, 0700);
  ::chmod(kStateFolder, 0700);
  ::mkdir("/run/sshd", 0755);

  // From here on an early return destroys a half-built server; the empty folder_ and the
  // usersLock_ of -1 tell the destructor what there is to undo.
  std::unique_ptr<TestSshServer> server(new TestSshServer());
  server->user_ = kUser;
  {
    // Declared after server, so an early return releases this lock first. The destructor takes the
    // same lock, and would otherwise wait for its own process.
    SetupLock setup;
    if (!setup.Held()) {
      *why = "cannot lock " + StatePath("setup.lock");
      return nullptr;
    }
    if (::getpwnam(kUser) == nullptr &&
        !Run({"/usr/sbin/useradd", "--create-home", "--home-dir", std::string("/home/") + kUser,
              "--shell", "/usr/sbin/nologin", "--comment", "Tarnwick SFTP tests", kUser},
             why)) {
      return nullptr;
    }
    // Taken while the setup lock is held, so no leaving fixture can find itself the last one and
    // lock the account between this and the password read.
    server->usersLock_ = LockFile(StatePath("users.lock"), LOCK_SH);
    std::string password = ReadFile(StatePath("password"));
    // ReadFile gives an empty string for an absent file, which means that no password is in force
    // and this fixture must set one.
    if (password.empty()) {
      password = RandomPassword();
      if (!Run({"/bin/sh", "-c",
                std::string("echo '") + kUser + ":" + password + "' | /usr/sbin/chpasswd"},
               why)) {
        return nullptr;
      }
      // Stored only after chpasswd succeeded, so that the next fixture reads a password the
      // account really has.
      int fd =
          ::open(StatePath("password").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 ||
          ::write(fd, password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
        if (fd >= 0) ::close(fd);
        *why = "cannot write " + StatePath("password");
        return nullptr;
      }
      ::close(fd);
    }
    server->password_ = password;
  }

  const passwd* account = ::getpwnam(kUser);
  server->home_ = account != nullptr ? account->pw_dir : std::string("/home/") + kUser;
  server->folder_ =
      server->home_ + "/run-" + std::to_string(::getpid()) + "-" + std::to_string(folderCounter++);
  std::error_code ec;
  // An earlier process with the same id may have been killed before it could clean up.
  fs::remove_all(server->folder_, ec);
  // mkdir is subject to the umask; the chmod below makes 0755 hold, so that the account can read a
  // folder owned by root.
  if (::mkdir(server->folder_.c_str(), 0755) != 0) {
    *why = "cannot create " + server->folder_;
    return nullptr;
  }
  ::chmod(server->folder_.c_str(), 0755);

  server->scratch_ = std::make_unique<TempDir>();
  server->port_ = FreePort();
  if (!server->writeConfig(true, why) || !server->launch(why)) return nullptr;
  return server;
}

TestSshServer::~TestSshServer() {
  Stop();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  if (usersLock_ < 0) return;
  // The last fixture to leave locks the account again.
  SetupLock setup;
  ::close(usersLock_);
  // Our own shared lock had to be closed first, as it would conflict with this request even within
  // one process. Failure means another fixture still uses the account, so password and account
  // stay as they are.
  int last = LockFile(StatePath("users.lock"), LOCK_EX | LOCK_NB);
  if (last >= 0) {
    Run({"/usr/sbin/usermod", "--lock", user_}, nullptr);
    ::unlink(StatePath("password").c_str());
    ::close(last);
  }
}

std::string TestSshServer::HomeRelativeFolder() const {
  return "~/" + fs::path(folder_).filename().string();
}

std::string TestSshServer::WriteFile(const std::string& name, const std::string& contents) {
  std::string path = folder_ + "/" + name;
  // Qualified to reach the free function; the plain name would find this member again.
  testing::WriteFile(path, contents);
  return path;
}

void TestSshServer::AppendFile(const std::string& name, const std::string& contents) {
  std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::app);
  out << contents;
}

bool TestSshServer::writeConfig(bool newHostKey, std::string* why) {
  const std::string key = scratch_->Join("host_key");
  // The old files go first because ssh-keygen asks before it overwrites a key. Without a new key
  // the existing one stays in use, and clients see the same server.
  if (newHostKey) {
    ::unlink(key.c_str());
    ::unlink((key + ".pub").c_str());
    if (!Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tarnwick-test", "-f",
              key},
             why)) {
      return false;
    }
    ++keyGeneration_;
  }
  std::ofstream config(scratch_->Join("sshd_config"));
  // ForceCommand with internal-sftp serves each session inside sshd, so the account's nologin
  // shell does not get in the way. The high MaxStartups keeps sshd from dropping connections when
  // many tests log in at once.
  config << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << key << "\n"
         << "PidFile " << scratch_->Join("sshd.pid") << "\n"
         << "AllowUsers " << user_ << "\n"
         << "UsePAM no\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "PubkeyAuthentication no\n"
         << "PermitRootLogin no\n"
         << "PermitEmptyPasswords no\n"
         << "DisableForwarding yes\n"
         << "PermitTTY no\n"
         << "StrictModes no\n"
         << "UseDNS no\n"
         << "MaxStartups 200\n"
         << "MaxSessions 50\n"
         << "LoginGraceTime 30\n"
         << "LogLevel ERROR\n"
         << "Subsystem sftp internal-sftp\n"
         << "ForceCommand internal-sftp\n";
  return config.good();
}

bool TestSshServer::launch(std::string* why) {
  // With -D sshd stays in the foreground, so the child's process id is the listener's; -e sends
  // its log to standard error, which supplies the reason below.
  sshd_ = std::make_unique<Subprocess>(
      std::vector<std::string>{kSshd, "-D", "-e", "-f", scratch_->Join("sshd_config")});
  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (!Listening(port_)) {
    // Serves as the pause between probes and notices an sshd that gave up, for example over a bad
    // configuration.
    if (sshd_->Wait(std::chrono::milliseconds(20))) {
      if (why) *why = "sshd ended: " + sshd_->Stderr();
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (why) *why = "sshd does not listen on port " + std::to_string(port_);
      return false;
    }
  }
  return true;
}

void TestSshServer::Stop() {
  if (!sshd_) return;
  // Descendants are collected while sshd lives: once it is dead its children get another parent
  // and can't be found from its id, and their connections would stay open. A second Stop returns
  // early, so the destructor may follow an explicit one.
  for (pid_t pid : Descendants(sshd_->Pid())) ::kill(pid, SIGKILL);
  sshd_->Signal(SIGKILL);
  sshd_->Wait(std::chrono::seconds(10));
  sshd_.reset();
}

bool TestSshServer::Restart(bool newHostKey) {
  Stop();
  std::string why;
  return writeConfig(newHostKey, &why) && launch(&why);
}

}  // namespace tarnwick::testing
