// What the handler groups share: the server's facts, its loggers, the
// stores it was handed, its worker pools and the few objects that several
// groups use (the open WebSockets, the SFTP connections, the change
// notifier). Built once by NewServer and owned by the server; the groups
// hold a reference to it and nothing else of the server.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "base/format.h"
#include "engine/change_notifier.h"
#include "engine/follower.h"
#include "logging/logger.h"
#include "reach/reach.h"
#include "server/api/login_throttle.h"
#include "server/api/password_gate.h"
#include "server/api/session_manager.h"
#include "server/api/setup_access.h"
#include "server/http/http_types.h"
#include "server/http/net_util.h"
#include "server/http/session_sockets.h"
#include "server/http/worker_pool.h"
#include "sources/log_descriptor.h"

namespace tarnwick::sources {
class LogDescriptorStore;
}
namespace tarnwick::settings {
class Settings;
}
namespace tarnwick::users {
class UserManager;
}

namespace tarnwick::server {

class WebAssets;

struct ServerContext {
  ServerContext();
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // --- Facts, fixed by NewServer. ipAddressPort is completed by Start when
  // port 0 was asked for, before any request is read.
  bool devMode = false;
  std::string dataPath;
  std::string version;     // "2.0.66"
  std::string versionStr;  // "Tarnwick version 2.0.66, 64-bit"
  std::string hostname;
  std::string os;  // as the dashboard's icon class names it
  std::string ipAddressPort;
  sources::LogDescriptor userLog;  // id 0: the user log in the data folder
  // How long a page read or search may run.
  std::chrono::milliseconds searchDeadline{60000};
  // How long a followed file's reads may fail before its follow ends.
  std::chrono::milliseconds followReadGrace = engine::Follower::kReadGracePeriod;

  // --- Loggers, borrowed. userLogger may be null (nothing is written).
  logging::Logger* serviceLogger = nullptr;  // category "tarnwick"
  logging::Logger* logger = nullptr;         // category "admin"
  logging::Logger* userLogger = nullptr;

  // --- Stores. Borrowed unless said; a null store answers as an empty one.
  sources::LogDescriptorStore* descriptorStore = nullptr;
  users::UserManager* userManager = nullptr;
  reach::Reach* reach = nullptr;  // never null: local files only when none was given
  std::unique_ptr<reach::Reach> ownReach;
  // The browser sessions (sessions.dat), handed over by start-up; null:
  // nobody can log in.
  std::unique_ptr<SessionManager> sessions;
  settings::Settings* settings = nullptr;  // "page.size"

  // --- Worker pools.
  // Blocking work: data-file transactions, file system look-ups, downloads'
  // bookkeeping, followers' reads.
  WorkerPool workers;
  // Searches, at background priority: they may read gigabytes, and page
  // reads and the network threads go first when the processors are busy.
  WorkerPool searchWorkers;
  // Page reads only: short, so a pool of their own keeps a page from
  // waiting behind long searches.
  WorkerPool pageWorkers;
  // Password checks, one bcrypt each: a flood of logins never delays the
  // session checks on workers.
  WorkerPool loginWorkers;

  // --- Shared objects.
  // The open WebSockets by session.
  SessionSockets sessionSockets;
  // Wakes followers of local files; set by Start (null when the system gives
  // no inotify instance: followers then poll).
  engine::ChangeNotifier* changeNotifier = nullptr;
  // The network threads' executor, for followers' timers.
  boost::asio::any_io_executor network;
  // The pages and files of the web folder or the bundle; error pages.
  WebAssets* assets = nullptr;

  // Whether the stored account has a password: login is then required and
  // the service is open to the network. Read once by NewServer, then kept
  // by the settings handlers, the only place that changes the account.
  std::atomic<bool> loginEnabled{false};
  // The one-time setup token and its session, needed beside the first-run
  // rule while the account has no password. Made by NewServer.
  std::unique_ptr<SetupAccess> setup;
  // Told the link of each new setup token (developer mode's console); may
  // be empty.
  std::function<void(const std::string& token)> announceSetupToken;
  // The per-address back-off of failed logins and wrong setup tokens.
  LoginThrottle loginThrottle;
  // Every password check of a request passes here, counted by
  // loginThrottle.
  PasswordGate passwordGate{loginThrottle};
  // Set by Stop: long waits of handlers and sockets end.
  std::atomic<bool> shuttingDown{false};
  // Raised when Stop's deadline passes: in-flight work gives up.
  std::stop_source stopInFlight;

  // The account has no password (at start, or it was just deleted): a new
  // setup token is made and written, the earlier one ends. A failure is
  // logged; then only `tarnwick config set-login` sets the password.
  void OpenSetup();
  // A password was set: the setup token, its session and its file go.
  void CloseSetup();

  // The address a request came from, as the logs name it (the first
  // X-Forwarded-For address when there is one).
  std::string RemoteAddr(const RequestContext& context) const;

  // A line in the user log, prefixed with the request's address.
  template <class... A>
  void UserLogWarn(const RequestContext& context, FormatString<A...> format,
                   const A&... args) const {
    if (userLogger == nullptr) return;
    std::string message = Format<A...>(format, args...);
    userLogger->Warn(EscapeControl(Format("[%s] %s", RemoteAddr(context), message)));
  }
};

}  // namespace tarnwick::server
