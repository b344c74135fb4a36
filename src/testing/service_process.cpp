/*
 * Runs the real service executable on a scratch data folder, so that tests meet it as a separate
 * process. The constructor makes the folder and stores a free port in the settings; Prepare,
 * AddSources and AddUser change the data file directly, opening and closing it in each call. Start
 * launches the program, moves to another port when the chosen one is taken, and presents the setup
 * token if setupSession_ is set. Stop ends the process and forgets the port's session, and the
 * destructor does the same.
 */
#include "testing/service_process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "logging/manager.h"
#include "settings/settings.h"
#include "sources/log_descriptor_store.h"
#include "sources/log_id.h"
#include "testing/http_test_client.h"
#include "users/user_manager.h"

namespace tarnwick::server::testing {

namespace fs = std::filesystem;

const std::string& TarnwickExecutable() {
  // Worked out once per process: changing the environment variable after the first call has no
  // effect.
  static const std::string path = [] {
    const char* fromEnv = std::getenv("TARNWICK_EXECUTABLE");
    return std::string(fromEnv != nullptr ? fromEnv : TARNWICK_EXECUTABLE_DEFAULT);
  }();
  return path;
}

std::string SourceWebFolder() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return std::string(source != nullptr ? source : TARNWICK_SOURCE_DIR_DEFAULT) + "/web";
}

// Whether port (0: any) can be bound on 127.0.0.1 now; the port bound.
int Bindable(int port) {
  // The socket is closed before returning, so the answer holds only for that moment; Start handles
  // a port lost in between. 0 means that the bind failed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(address);
  int bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    bound = ntohs(address.sin_port);
  }
  close(fd);
  return bound;
}

// A free port below the range the kernel hands out to client sockets
// (32768 and up), so that a connection of another test running at the same
// time does not take it before the service binds it.
int FreePort() {
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = std::uniform_int_distribution<int>(20000, 32000)(rng);
    if (Bindable(port) == port) return port;
  }
  // After 100 misses the kernel picks, possibly from its client range.
  return Bindable(0);
}

// The port goes through the settings store, where the service finds it at its next start. The
// logger given to the store is off and writes to /dev/null, so nothing of this reaches the
// service's log.
void SetPort(ServiceProcess& service, int port) {
  service.Prepare([port](kv::DB& db) {
    auto logger = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
    auto settings = settings::NewSettings(db, *(*logger)->ForCategory("tarnwick"));
    (*settings)->SetInt(settings::kAdminPort, port);
  });
}

ServiceProcess::ServiceProcess() {
  fs::create_directories(DataPath());
  // Sets exactly 0700, whatever the umask left.
  fs::permissions(DataPath(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(SourceWebFolder(), dir_.Join("web"));
  port_ = FreePort();
  SetPort(*this, port_);
}

ServiceProcess::~ServiceProcess() {
  if (process_) Stop();
  ForgetSetupSession(port_);
}

// When the data file cannot be opened, setup does not run and the caller is not told; AddSources
// then returns no ids.
void ServiceProcess::Prepare(const std::function<void(kv::DB&)>& setup) {
  auto db = kv::DB::Open(DataPath() + "/tarnwick.dat");
  if (!db) return;
  setup(**db);
  (void)(*db)->Close();
}

std::vector<std::string> ServiceProcess::AddSources(const sources::LogDescriptors& list) {
  std::vector<std::string> ids;
  Prepare([&](kv::DB& db) {
    auto logger = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
    auto store = sources::NewLogDescriptorStore(db, *(*logger)->ForCategory("tarnwick"));
    if (!store) return;
    sources::LogDescriptors stored;
    (void)(*store)->GetDescriptors(stored);
    const size_t before = stored.size();
    stored.insert(stored.end(), list.begin(), list.end());
    if (!(*store)->SetDescriptors(stored)) return;
    // Read back because the ids to return are those in the store, not those in list.
    stored.clear();
    (void)(*store)->GetDescriptors(stored);
    // Takes the new records to be those with the highest ids: with 2 stored before and 1 added,
    // only index 2 is returned. This needs the store to give new records ids above the existing
    // ones.
    std::sort(stored.begin(), stored.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    for (size_t i = before; i < stored.size(); ++i) ids.push_back(sources::HashId(stored[i].id));
  });
  return ids;
}

// An empty password skips SetPassword and saves the user without one. A failed ASSERT leaves only
// the lambda, so the test goes on with the failure recorded.
void ServiceProcess::AddUser(const std::string& name, const std::string& password) {
  Prepare([&](kv::DB& db) {
    auto users = users::NewUserManager(db, nullptr);
    ASSERT_TRUE(users) << users.error().Message();
    users::User user;
    user.name = name;
    if (!password.empty()) {
      ASSERT_TRUE(user.SetPassword(password));
    }
    ASSERT_TRUE((*users)->SaveUser(user));
  });
}

// The service runs on when its port cannot be bound; a test would then talk
// to whatever else listens there. Another port is tried instead.
bool ServiceProcess::Start() {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    // Only text logged after this point is searched, so a bind failure from an earlier attempt
    // does not count again.
    const size_t logBefore = ServiceLog().size();
    process_ = std::make_unique<tarnwick::testing::Subprocess>(
        std::vector<std::string>{TarnwickExecutable(), "run"}, dir_.Path());
    // On failure process_ stays set, so Failure can still quote the program's output; Stop or the
    // destructor ends it.
    if (!process_->WaitForStdout("Service started\n")) return false;
    if (ServiceLog().find("Could not start Admin for address", logBefore) == std::string::npos) {
      // Without a password the service lets in only the holder of its
      // setup token: present it, as the administrator would.
      if (!setupSession_) return true;
      std::string why;
      if (OpenSetupSession(port_, DataPath(), &why)) return true;
      ADD_FAILURE() << why;
      return false;
    }
    if (attempt == kAttempts) return false;
    // Stop comes first because it forgets the session under the old port_, and because SetPort
    // opens the data file the service was using. A port number read before Start may be out of
    // date afterwards.
    Stop();
    port_ = FreePort();
    SetPort(*this, port_);
  }
}

// Returns 0 when nothing was running, the status from Wait after a normal end, and no value when
// the service ignored SIGINT for 20 seconds and had to be killed.
std::optional<int> ServiceProcess::Stop() {
  if (!process_) return 0;
  ForgetSetupSession(port_);
  process_->Signal(SIGINT);
  auto status = process_->Wait(std::chrono::seconds(20));
  if (!status) process_->Signal(SIGKILL), process_->Wait();
  process_.reset();
  return status;
}

std::string ServiceProcess::UserLog() const {
  return tarnwick::testing::ReadFile(DataPath() + "/user.log");
}

std::string ServiceProcess::ServiceLog() const {
  return tarnwick::testing::ReadFile(DataPath() + "/tarnwick.log");
}

std::string ServiceProcess::Failure() {
  if (!process_) return "not started";
  return "stdout: " + process_->Stdout() + "\nstderr: " + process_->Stderr();
}

}  // namespace tarnwick::server::testing
