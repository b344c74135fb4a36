// The web server: the HTTP listener, the pages, the log endpoints and the
// settings, over the stores that start-up opened.
//
//   AdminParams params;
//   params.devMode = ...; params.dataPath = ...; params.version = "2.0.66";
//   params.webStaticPath = "web"; params.port = 1714;   // "admin.port"
//   params.logManager = serviceLog; params.userLogger = userLog;
//   params.sessions = NewSessionManager(...);   // over sessions.dat
//   auto admin = NewAdmin(std::move(params));   // error: start-up aborts
//   if (!admin) ...
//   (*admin)->Start();                          // logs its own failure
//   ...
//   (*admin)->Stop(std::chrono::seconds(5));
//
// Threads: Start and Stop run once each, on the same controlling thread,
// Stop only after Start (a destructor without Stop stops at once). How the
// server is built inside: docs/architecture.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::logging {
class Logger;
class Manager;
}  // namespace tarnwick::logging
namespace tarnwick::settings {
class Settings;
}
namespace tarnwick::sources {
class LogDescriptorStore;
}
namespace tarnwick::reach {
class Reach;
}
namespace tarnwick::users {
class UserManager;
}

namespace tarnwick::server {

class SessionManager;

struct AdminParams {
  AdminParams();
  ~AdminParams();
  AdminParams(AdminParams&&);
  AdminParams& operator=(AdminParams&&);

  bool devMode = false;  // pages and static files from webStaticPath
  std::string dataPath;  // the data folder (user.log, known SSH hosts)
  // The stores the handlers share. Borrowed: they outlive the server. A
  // null store (tests of the server alone) leaves its handlers answering
  // as if the store were empty.
  sources::LogDescriptorStore* descriptorStore = nullptr;
  settings::Settings* settings = nullptr;  // "admin.port", "page.size"
  users::UserManager* userManager = nullptr;
  // The browser sessions over "sessions.dat", opened by start-up; the
  // server runs its timers from Start and closes it in Stop. Null: nobody
  // can log in.
  std::unique_ptr<SessionManager> sessions;
  std::string version;        // "2.0.66"
  std::string webStaticPath;  // the web folder, used in developer mode
  // The port when there is no settings store; with one, the setting
  // "admin.port" (default 1714) decides. 0 picks a free port (tests);
  // Port() tells which.
  int32_t port = 1714;
  // Address to bind; all interfaces unless a test narrows it.
  std::string bindAddress = "0.0.0.0";
  // The service log (categories "tarnwick" and "admin" must exist) and the
  // user log's logger. Borrowed: they outlive the server.
  logging::Manager* logManager = nullptr;
  logging::Logger* userLogger = nullptr;
  // How a source's file is reached, by protocol; borrowed, outlives the
  // server. Null: local files only (tests of the server alone). Its
  // upkeeps run from Start to Stop, and purge every 30 seconds on the
  // worker pool.
  reach::Reach* reach = nullptr;
  // The usage ping, when start-up wants one: Start runs it once on a
  // thread of its own, Stop asks it to stop and joins it. Its error is
  // logged as "Ping failed: %v".
  std::function<Result<void>(std::stop_token)> ping;
  // How long a page read or search may run before it gives up (tests
  // shorten it).
  std::chrono::milliseconds searchDeadline = std::chrono::seconds(60);
  // Told the link that presents a new setup token ("http://localhost:<port>
  // /tarnwick/?token=..."), each time one is made while the account has
  // no password; developer mode prints it on the console. Empty: nobody
  // is told (the token is in the data folder's "setup-token" only).
  std::function<void(const std::string& link)> announceSetupLink;
  // How long a followed file's reads may fail (an SSH server down) before
  // its follow ends with an error (developer mode may shorten it).
  std::chrono::milliseconds followReadGrace = std::chrono::seconds(30);
};

class AdminServer {
 public:
  virtual ~AdminServer() = default;

  // Starts the network threads, the timers and the listener. A port that
  // cannot be bound is logged ("Could not start Admin for address %s: %v")
  // and returned; the rest keeps running without a listener.
  virtual Result<void> Start() = 0;

  // Stops accepting, closes idle connections, lets requests in progress
  // finish until deadline, then closes what is left and joins every
  // thread. Returns kTimeout when the deadline cut requests off.
  virtual Result<void> Stop(std::chrono::milliseconds deadline) = 0;

  // The port listened on (the real one when 0 was asked for); 0 when not
  // listening.
  virtual int32_t Port() const = 0;
};

// Builds the server: loggers, host facts, the own address, the user-log
// descriptor, the asset bundle and templates (embedded mode), the route
// table. Nothing listens yet. Errors: a missing logger or log category,
// "Error initializing static fs: %v" (also logged) when the embedded
// bundle cannot be opened.
Result<std::unique_ptr<AdminServer>> NewAdmin(AdminParams params);

}  // namespace tarnwick::server
