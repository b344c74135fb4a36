#include "service/startup.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <streambuf>
#include <thread>

#include "base/format.h"
#include "kv/db.h"
#include "logging/manager.h"
#include "ping/ping.h"
#include "platform/platform.h"
#include "reach/fetched_family.h"
#include "reach/local_family.h"
#include "reach/ssh_family.h"
#include "remote/ftp_fetcher.h"
#include "remote/http_fetcher.h"
#include "remote/remote_files_cache.h"
#include "remote/sftp_fetcher.h"
#include "server/admin_server.h"
#include "server/api/session_manager.h"
#include "service/abort.h"
#include "service/banner.h"
#include "service/duration.h"
#include "service/version.h"
#include "sessions/session_file.h"
#include "settings/settings.h"
#include "sftp/sftp_conn_pool.h"
#include "sources/log_descriptor_store.h"
#include "users/user_manager.h"

namespace tarnwick::service {
namespace {

namespace fs = std::filesystem;

// The service log rotates at 1 MiB: it is for diagnostics, not archives.
constexpr int64_t kServiceLogMaxFileSize = 0x100000;
// Lets the last log lines reach the disk before the process goes.
constexpr auto kShutdownPause = std::chrono::milliseconds(500);
constexpr size_t kShutdownRuleWidth = 72;
// Requests still running when the service stops get this long to finish.
constexpr auto kAdminStopDeadline = std::chrono::seconds(5);

// The values start-up sets once and everything after reads.
struct ProcessValues {
  std::string version;
  bool developerMode = false;
  std::string dataPath;
  std::unique_ptr<logging::Manager> serviceLogManager;
  logging::Logger* serviceLogger = nullptr;
  std::unique_ptr<logging::Manager> userLogManager;
  logging::Logger* userLogger = nullptr;
  std::unique_ptr<kv::DB> db;
  std::unique_ptr<settings::Settings> settings;
  std::unique_ptr<users::UserManager> userManager;
  std::unique_ptr<sources::LogDescriptorStore> descriptorStore;
  // Until the web server takes it over.
  std::unique_ptr<server::SessionManager> sessions;
  std::string remotePath;
  // Before the cache: its downloads and listings connect through it.
  std::unique_ptr<sftp::SftpConnPool> sftpPool;
  std::unique_ptr<remote::RemoteFiles> remoteFiles;
  std::unique_ptr<reach::Reach> reach;
  std::unique_ptr<server::AdminServer> admin;
};

ProcessValues& Values() {
  // Never destroyed: tasks may still log while the process exits.
  static ProcessValues* values = new ProcessValues();
  return *values;
}

// A stream buffer that swallows everything, for the default diagnostic
// stream once the console is gone.
class DiscardBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::vector<logging::Category> ServiceLogCategories() {
  return {
      {"tarnwick", "Tarnwick", logging::kDebug}, {"unknown", "-", logging::kDebug},
      {"admin", "Admin", logging::kDebug},       {"db", "DB", logging::kDebug},
      {"remote", "Remote", logging::kDebug},     {"stdout", "StdOut", logging::kOff},
      {"stdlog", "StdLog", logging::kOff},
  };
}

void WriteConsoleLine(int fd, std::string_view line) {
  platform::WriteAll(fd, std::string(line) + "\r\n");
}

// Service mode: the data folder under the machine's application-data folder.
std::string ServiceDataPath() {
  std::string path;
  if (auto found = platform::ProgramDataPath(); found) {
    path = *found;
  } else {
    WriteConsoleLine(platform::RealStdout(), Format("Unable to find data path: %v", found.error()));
  }
  std::error_code ec;
  if (!path.empty() && !fs::exists(path, ec)) {
    fs::path parent = fs::path(path).parent_path();
    if (fs::exists(parent, ec)) {
      if (auto created = platform::CreateDataFolder(path); !created) {
        Abort(Format("Unable to create Tarnwick data directory '%s': %v", path, created.error()));
      }
    }
  }
  if (path.empty() || !fs::exists(path, ec)) {
    WriteConsoleLine(platform::RealStderr(),
                     Format("Could not find Tarnwick data directory: %s", path));
    _exit(1);
  }
  return path;
}

// Developer mode: "data" under the working directory.
std::string DeveloperDataPath() {
  std::error_code ec;
  std::string path = (fs::current_path(ec) / "data").string();
  if (auto created = platform::CreateDataFolder(path); !created) {
    Abort(Format("Unable to create debug data directory '%s': %v", path, created.error()));
  }
  return path;
}

void SetUpServiceLog(ProcessValues& values, bool debug) {
  auto manager = logging::Manager::NewFile((fs::path(values.dataPath) / "tarnwick.log").string(),
                                           ServiceLogCategories());
  if (!manager) Abort(Format("error initializing logging: %v", manager.error()));
  values.serviceLogManager = std::move(*manager);
  logging::Manager& log = *values.serviceLogManager;
  log.SetMaxFileSize(kServiceLogMaxFileSize);
  log.WithNanos(true);
  log.WithTimeZone(true);
  log.SetLevel(logging::kDebug);
  // Without the debug switch the service log lets nothing through and its
  // file is never created.
  log.SetLevel(debug ? logging::kDebug : logging::kOff);
  values.serviceLogger = log.ForCategory("tarnwick");
}

void SetUpUserLog(ProcessValues& values) {
  auto manager = logging::Manager::NewFile((fs::path(values.dataPath) / "user.log").string(),
                                           {{"tarnwick", "Tarnwick", logging::kDebug}});
  if (!manager) Abort(Format("error initializing logging: %v", manager.error()));
  values.userLogManager = std::move(*manager);
  values.userLogManager->WithNanos(false);
  values.userLogManager->WithTimeZone(false);
  values.userLogger = values.userLogManager->ForCategory("tarnwick");
  // The dashboard reads the user log from the start, before anything went
  // wrong: it is there, empty. A failure shows at the first line again.
  (void)values.userLogManager->OpenFile();
}

// A failure of one of the stores' steps: the specific message, then the
// general one, then the abort.
[[noreturn]] void AbortInitialization(logging::Logger& log, const std::string& message,
                                      const Error& error) {
  log.Error(message);
  log.Error("Shutting down...");
  Abort(Format("Unable to initialize: %v", error));
}

void OpenStores(ProcessValues& values) {
  logging::Logger& log = *values.serviceLogger;
  auto db = kv::DB::Open((fs::path(values.dataPath) / "tarnwick.dat").string());
  if (!db)
    AbortInitialization(log, Format("Unable to initialize data: %v", db.error()), db.error());
  values.db = std::move(*db);

  auto settings = settings::NewSettings(*values.db, log);
  if (!settings) {
    AbortInitialization(log, Format("Unable to initialize settings: %v", settings.error()),
                        settings.error());
  }
  values.settings = std::move(*settings);

  auto userManager = users::NewUserManager(*values.db, &log);
  if (!userManager) {
    AbortInitialization(log, Format("Unable to initialize user database: %v", userManager.error()),
                        userManager.error());
  }
  values.userManager = std::move(*userManager);

  auto descriptorStore = sources::NewLogDescriptorStore(*values.db, log);
  if (!descriptorStore) {
    AbortInitialization(
        log, Format("Unable to initialize descriptor store: %v", descriptorStore.error()),
        descriptorStore.error());
  }
  values.descriptorStore = std::move(*descriptorStore);

  // The browser sessions, in a data file of their own. A damaged file is
  // made anew and one that cannot be opened leaves nobody able to log in;
  // both are logged, neither stops the service.
  values.sessions =
      server::NewSessionManager(&log,
                                sessions::OpenOrRecreateSessionFile(
                                    log, (fs::path(values.dataPath) / "sessions.dat").string()),
                                server::kActiveSessionDuration);

  // Downloaded remote logs live here; the folder holds copies of other
  // machines' files, so it is private like the data folder.
  values.remotePath = (fs::path(values.dataPath) / "remote").string();
  if (auto created = platform::CreateDataFolder(values.remotePath); !created) {
    AbortInitialization(log,
                        Format("Unable to create remote files directory '%s': %v",
                               values.remotePath, created.error()),
                        created.error());
  }
  remote::RemoteFilesOptions remoteOptions;
  remoteOptions.filesPath = values.remotePath;
  remoteOptions.logger = values.serviceLogManager->ForCategory("remote");
  remoteOptions.userLogger = values.userLogger;
  values.remoteFiles = std::make_unique<remote::RemoteFiles>(std::move(remoteOptions));
  remote::RemoteFiles& cache = *values.remoteFiles;
  cache.Register(sources::LogProtocol::kFtp, remote::NewFtpFetcher(cache),
                 remote::NewFtpLister(cache));
  cache.Register(sources::LogProtocol::kHttp, remote::NewHttpFetcher(cache), nullptr);
  // One SSH stack: the SFTP pool reads SSH sources in place, and the cache
  // downloads them through it for an export and lists their folders, all
  // with the one set of options and known-hosts file.
  sftp::SshOptions ssh;
  ssh.knownHostsFile = sftp::KnownHostsFile(values.dataPath);
  values.sftpPool = std::make_unique<sftp::SftpConnPool>(
      *values.serviceLogManager->ForCategory("admin"), std::move(ssh));
  cache.Register(sources::LogProtocol::kSsh, remote::NewSftpFetcher(cache, *values.sftpPool),
                 remote::NewSftpLister(cache, *values.sftpPool));

  // Every way a source's file is reached, by protocol; a protocol with no
  // family (SFTP, FTPS sources) is unsupported.
  values.reach = std::make_unique<reach::Reach>();
  values.reach->Register(sources::LogProtocol::kLocal, reach::NewLocalFamily());
  values.reach->Register(sources::LogProtocol::kSsh, reach::NewSshFamily(*values.sftpPool, cache));
  std::shared_ptr<reach::Family> fetched = reach::NewFetchedFamily(cache);
  values.reach->Register(sources::LogProtocol::kFtp, fetched);
  values.reach->Register(sources::LogProtocol::kHttp, fetched);
  // The pool's idle connections released while the service runs; the
  // copies nobody looked at for a while purged.
  values.reach->AddUpkeep(reach::NewPoolUpkeep(*values.sftpPool));
  values.reach->AddUpkeep(reach::NewCopiesUpkeep(cache, cache.logger()));
}

// The web folder: "web" beside the data folder in developer mode, inside
// it in service mode.
std::string WebStaticPath(const ProcessValues& values) {
  fs::path data(values.dataPath);
  return (values.developerMode ? data / ".." / "web" : data / "web").lexically_normal().string();
}

// Developer mode takes pages from the web folder on disk so that edits show
// at the next reload; started anywhere else than a source tree there is
// none, and the bundle built into the executable serves instead. A folder
// without the dashboard page is not a web folder.
bool PagesFromWebFolder(const ProcessValues& values, const std::string& webPath) {
  if (!values.developerMode) return false;
  std::error_code ec;
  bool found = fs::is_regular_file(fs::path(webPath) / "dashboard.html", ec);
  if (found) {
    values.serviceLogger->Infof("Pages and static files from the web folder %s", webPath);
  } else {
    values.serviceLogger->Infof(
        "No web folder at %s: pages and static files from the bundle built into the executable",
        webPath);
  }
  return found;
}

// Developer mode: the environment variable that shortens the grace a
// followed file's failing reads get, in milliseconds, so that a test of a
// lost connection need not wait half a minute.
constexpr const char* kFollowGraceVariable = "TARNWICK_FOLLOW_GRACE_MS";
// Longer than an hour is no grace but a hang.
constexpr int64_t kMaxFollowGraceMs = 3600 * 1000;

std::optional<std::chrono::milliseconds> FollowGraceFromEnvironment() {
  const char* text = std::getenv(kFollowGraceVariable);
  if (text == nullptr) return std::nullopt;
  int64_t ms = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, ms);
  if (ec != std::errc() || ptr != end || ms <= 0 || ms > kMaxFollowGraceMs) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

void StartAdmin(ProcessValues& values) {
  server::AdminParams params;
  const std::string webPath = WebStaticPath(values);
  params.devMode = PagesFromWebFolder(values, webPath);
  params.dataPath = values.dataPath;
  params.descriptorStore = values.descriptorStore.get();
  params.settings = values.settings.get();
  params.version = values.version;
  params.webStaticPath = webPath;
  params.userManager = values.userManager.get();
  params.sessions = std::move(values.sessions);
  params.userLogger = values.userLogger;
  params.logManager = values.serviceLogManager.get();
  params.reach = values.reach.get();
  // The developer at the console gets the link that opens the setup; the
  // service's administrator reads the token from the data folder.
  if (values.developerMode) {
    params.announceSetupLink = [](const std::string& link) {
      platform::WriteAll(platform::RealStdout(),
                         "Open this link to set up the login: " + link + "\n");
    };
    if (auto grace = FollowGraceFromEnvironment()) {
      params.followReadGrace = *grace;
      values.serviceLogger->Infof("Followed logs' failing reads end the follow after %d ms",
                                  grace->count());
    }
  }
  // The usage ping: never from a developer's foreground run.
  if (!values.developerMode) {
    params.ping = [dataPath = values.dataPath, version = values.version](std::stop_token stop) {
      return ping::Ping(ping::ProductId::kTarnwick, version,
                        ping::PingOptions{ping::kPingSettingsPath, dataPath}, stop);
    };
  }
  auto admin = server::NewAdmin(std::move(params));
  if (!admin) Abort("Unable to initialize admin");
  values.admin = std::move(*admin);
  // A port that cannot be bound is logged by the server; the service runs
  // on without a listener.
  (void)values.admin->Start();
}

// Threads of this process still running, counting the caller.
int RunningTasks() { return std::max(1, platform::ThreadCount()); }

}  // namespace

int mainStart() {
  ProcessValues& values = Values();
  values.version = Version();
  values.developerMode = !platform::RunningAsService().value_or(false);
  values.dataPath = values.developerMode ? DeveloperDataPath() : ServiceDataPath();
  std::error_code ec;
  bool debug = values.developerMode || fs::exists(fs::path(values.dataPath) / "debug.log", ec);

  // From here on whatever the program or its libraries print is lost; the
  // saved console handles still carry abort messages.
  platform::RedirectStandardStreamsToNull();
  static DiscardBuffer discard;
  std::clog.rdbuf(&discard);

  SetUpServiceLog(values, debug);
  BannerContext banner{values.version, values.dataPath, values.developerMode};
  headerLogging(*values.serviceLogger, banner);

  // The user log tells the users of the pages what went wrong; the start-up
  // header goes to the service log alone.
  SetUpUserLog(values);
  OpenStores(values);

  values.serviceLogger->Info(LicenceLine());
  footerLogging(*values.serviceLogger);

  StartAdmin(values);
  return values.admin->Port();
}

void mainStop() {
  ProcessValues& values = Values();
  auto started = std::chrono::steady_clock::now();
  logging::Logger& log = *values.serviceLogger;
  const std::string rule = [] {
    std::string r;
    for (size_t i = 0; i < kShutdownRuleWidth; ++i) r += "\u2026";
    return r;
  }();
  log.Info(rule);
  log.Info("Shutting down Tarnwick...");
  log.Info("Shutting down admin");
  if (values.admin) (void)values.admin->Stop(kAdminStopDeadline);
  // Downloads still running end here; their copies are never claimed as
  // done, and the next start purges them.
  if (values.remoteFiles) values.remoteFiles->Stop();

  log.Info("Closing settings");
  if (values.settings) {
    if (auto closed = values.settings->Close(); !closed) {
      log.Errorf("Error closing settings db: %v", closed.error());
    }
  }
  log.Info("Closing data file");
  if (values.db) {
    if (auto closed = values.db->Close(); !closed)
      log.Errorf("Error closing db: %v", closed.error());
  }

  log.Infof("Tasks still running: %d", RunningTasks());
  log.Infof("Tarnwick shut down in %s", FormatDuration(std::chrono::steady_clock::now() - started));
  log.Info(rule);
  std::this_thread::sleep_for(kShutdownPause);
  if (values.developerMode) _exit(0);
}

}  // namespace tarnwick::service
