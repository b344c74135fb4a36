// AdminServer: the web server. One object, built once by the start-up
// sequence, that owns the HTTP listener, the route table, the pages and
// the asset bundle, the purge task's timer and the worker pool, and that
// holds what the request handlers share.
//
//   AdminParams params;
//   params.devMode = ...; params.dataPath = ...; params.version = "2.0.66";
//   params.webStaticPath = "web"; params.port = 1714;   // "admin.port"
//   params.logManager = serviceLog; params.userLogger = userLog;
//   auto admin = NewAdmin(std::move(params));   // error: start-up aborts
//   if (!admin) ...
//   (*admin)->Start();                          // logs its own failure
//   ...
//   (*admin)->Stop(std::chrono::seconds(5));
//
// Threads: Start and Stop run once each, on the same controlling thread,
// Stop only after Start (a destructor without Stop stops at once). Network
// I/O runs on a few threads of one io_context, one strand per connection;
// blocking work runs on a bounded worker pool.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "logging/logger.h"
#include "logging/manager.h"
#include "server/asset_bundle.h"
#include "server/html_template.h"
#include "server/http_types.h"
#include "server/net_util.h"
#include "server/remote_files.h"
#include "server/router.h"
#include "server/login_throttle.h"
#include "server/session_manager.h"
#include "server/session_sockets.h"
#include "server/static_files.h"
#include "server/worker_pool.h"
#include "engine/change_notifier.h"
#include "engine/log_file_handler.h"
#include "engine/log_line.h"
#include "engine/virtual_file.h"
#include "sftp/sftp_conn_pool.h"
#include "sources/log_descriptor.h"

namespace tarnwick::settings {
class Settings;
}
namespace tarnwick::sources {
class LogDescriptorStore;
}
namespace tarnwick::users {
class UserManager;
}

namespace tarnwick::server {

class HttpSession;

// JSON text as every answer of ours carries it: "<", ">" and "&" written as
// \u003c, \u003e and \u0026, so that the text is safe inside a page.
std::string EncodeJson(const boost::json::value& value);

// A recent file as the start-up script lists it.
struct StartupRecentFile {
  uint32_t id = 0;  // log-source id; 0 for the user log
  std::string path;
  int64_t time = 0;  // last opening, seconds since 1970 UTC
};

// The user's preferences as the start-up script shows them.
struct StartupPreferences {
  bool colorLines = true;
  std::string viewMode = "modern";  // "modern" or "classic"
  std::vector<StartupRecentFile> recentFiles;
};

// What the pages need from the settings and the user store. Until those
// stores are handed in, the defaults answer: page size 10, no preferences.
struct PageHooks {
  // The setting "page.size".
  std::function<int32_t()> pageSize = [] { return 10; };
  // The current user's preferences; nullopt when there are none, an error
  // when they cannot be read (both leave "pref" out of the script). May
  // block: called on the worker pool.
  std::function<Result<std::optional<StartupPreferences>>()> preferences =
      []() -> Result<std::optional<StartupPreferences>> { return std::nullopt; };
};

struct AdminParams {
  bool devMode = false;       // pages and static files from webStaticPath
  std::string dataPath;       // the data folder (user.log, sessions.dat)
  // The stores the handlers share. Borrowed: they outlive the server. A
  // null store (tests of the server alone) leaves its handlers answering
  // as if the store were empty.
  sources::LogDescriptorStore* descriptorStore = nullptr;
  settings::Settings* settings = nullptr;
  std::string version;        // "2.0.66"
  std::string webStaticPath;  // the web folder, used in developer mode
  users::UserManager* userManager = nullptr;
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
  // The cache of downloaded remote logs; null: no protocol has a fetcher
  // yet. Its Purge runs every 30 seconds on the worker pool.
  RemoteFiles* remoteFiles = nullptr;
  PageHooks pages;
  // The usage ping, when start-up wants one: Start runs it once on a
  // thread of its own, Stop asks it to stop and joins it. Its error is
  // logged as "Ping failed: %v".
  std::function<Result<void>(std::stop_token)> ping;
  // How long a page read or search may run before it gives up (tests
  // shorten it).
  std::chrono::milliseconds searchDeadline = std::chrono::seconds(60);
};

class AdminServer;

// One getLines request, as its parameters read: the source and file, and
// the query the engine reads as it is.
struct PageRequest {
  std::string id;
  std::string file;
  engine::PageQuery query;
};

// The parameters of a getLines request. nullopt (answered with 400) when
// "lineCount" or "from" is not a decimal number or the search text is
// longer than engine::kMaxSearchBytes.
std::optional<PageRequest> ReadPageRequest(RequestContext& context);

// What reading a page found: lines, or why there are none.
struct PageOutcome {
  enum Kind { kLines, kNoSource, kLookupFailed, kFetchFailed, kFailed, kNotText } kind = kLines;
  Error error = Error("");
  sources::LogDescriptor descriptor;
  std::string json;  // the page's JSON text, for kLines
  // For kLines: how a search ended when it stopped early or failed (its
  // page is empty); nullopt for a page read or a search that finished.
  std::optional<engine::SearchResult> search;
};

// Builds the server: loggers, host facts, the own address, the user-log
// descriptor, the asset bundle and templates (embedded mode), the route
// table. Nothing listens yet. Errors: a missing logger or log category,
// "Error initializing static fs: %v" (also logged) when the embedded
// bundle cannot be opened.
Result<std::unique_ptr<AdminServer>> NewAdmin(AdminParams params);

class AdminServer {
 public:
  // How long the purge task waits between two purges of downloaded files.
  static constexpr std::chrono::seconds kPurgeInterval{30};
  // Connections open at once, logged in or not; a connection beyond it is
  // closed as soon as it is accepted. Each holds a socket, a file while it
  // reads a log, and at most a request's headers and body in memory, so
  // the cap bounds both descriptors and memory before any login. The
  // service unit's LimitNOFILE (packaging/tarnwick.service) is
  // kDescriptorsPerConnection times this plus room for the rest.
  static constexpr size_t kMaxConnections = 2048;
  static constexpr size_t kDescriptorsPerConnection = 2;
  // Connections from one peer address. A browser opens six or so, plus one
  // socket per followed log; one client cannot take every connection.
  static constexpr size_t kMaxConnectionsPerAddress = 128;
  // After accept fails (descriptors or memory ran out) the listener waits
  // before trying again instead of spinning on the same error; the wait
  // doubles while the failures go on, up to the maximum.
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{20};
  static constexpr std::chrono::milliseconds kAcceptRetryMaxDelay{1000};

  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Starts the network threads, the purge task and the listener. A port
  // that cannot be bound is logged ("Could not start Admin for address
  // %s: %v") and returned; the rest keeps running without a listener.
  Result<void> Start();

  // Stops accepting, closes idle connections, lets requests in progress
  // finish until deadline, then closes what is left and joins every
  // thread. Returns kTimeout when the deadline cut requests off.
  Result<void> Stop(std::chrono::milliseconds deadline);

  // The port listened on (the real one when 0 was asked for); 0 when not
  // listening.
  int32_t Port() const { return boundPort_.load(); }
  const std::string& VersionStr() const { return versionStr_; }
  const std::string& IpAddressPort() const { return ipAddressPort_; }
  const std::string& HostName() const { return hostname_; }
  const sources::LogDescriptor& UserLogDescriptor() const { return userLogDescriptor_; }

  // Shared with the connection sessions.
  // peerGone tells whether the client has hung up (see RequestContext).
  asio::awaitable<Reply> Dispatch(Request& request, asio::ip::tcp::endpoint remote,
                                  std::function<bool()> peerGone);
  bool ShuttingDown() const;
  // Admits a new connection from remote unless it would pass
  // kMaxConnections or kMaxConnectionsPerAddress; false: refused, not
  // recorded.
  bool SessionStarted(const std::shared_ptr<HttpSession>& session, const asio::ip::address& remote);
  void SessionEnded(HttpSession* session);
  WorkerPool& Workers() { return workers_; }
  logging::Logger& Logger() { return *logger_; }

  // Handlers shared by every group of routes.
  // Coroutine: its arguments are taken by value, since a caller's temporaries
  // are gone once it first suspends.
  asio::awaitable<Reply> errorHandler(RequestContext& context, http::status status,
                                      std::string contentRange = "");
  // The same page with statusText in place of "Error <code>: <reason>".
  asio::awaitable<Reply> errorPage(RequestContext& context, http::status status, std::string statusText,
                                   std::string contentRange = "");
  template <class... A>
  void userLogWarn(const RequestContext& context, FormatString<A...> format, const A&... args) {
    if (userLogger_ == nullptr) return;
    std::string message = Format<A...>(format, args...);
    userLogger_->Warn(EscapeControl(Format("[%s] %s", getRemoteAddr(context), message)));
  }
  std::string getRemoteAddr(const RequestContext& context) const;
  // The JSON answer of every REST handler; value is encoded with "<", ">"
  // and "&" escaped.
  Reply responseJson(const boost::json::value& value, const RequestContext& context);
  // The same for JSON text already written (page_json.h).
  Reply responseJsonText(std::string json, const RequestContext& context);

 private:
  friend Result<std::unique_ptr<AdminServer>> NewAdmin(AdminParams params);
  explicit AdminServer(AdminParams params);

  // The route table (routes.cpp).
  void initializeWebHandlers();
  Handler auth(Handler handler);
  Handler authRest(Handler handler);
  // Until a password is set, refuses every request that is not local
  // (first_run.h): pages with the 403 error page and how to set the
  // password, REST calls (rest) with an empty 403.
  Handler localUntilPassword(Handler handler, bool rest);
  asio::awaitable<Reply> firstRunGuarded(Handler handler, bool rest, RequestContext& context);

  // Static files: the web folder (developer mode) or the bundle.
  asio::awaitable<Reply> serveStatic(RequestContext& context);

  // Pages (pages.cpp).
  // "../" once per "/" after the first, then "tarnwick/": the way from the
  // request's folder back to the asset root.
  static std::string relPathFor(const std::string& path);
  void initTemplates();
  Result<HtmlTemplate> parseTemplate(const std::string& name);
  // A page rendered with data; the 500 error page when it cannot be.
  asio::awaitable<Reply> servePageEx(std::string name, TemplateData data, std::string contentType,
                                     RequestContext& context, http::status status = http::status::ok);
  // The developer-mode half of servePageEx: the template is read and
  // parsed from the web folder at every request.
  asio::awaitable<Result<std::string>> servePageExDev(std::string name, TemplateData data);
  // Renders a page (either mode), logging why it failed.
  asio::awaitable<Result<std::string>> renderPage(std::string name, TemplateData data);
  asio::awaitable<Reply> HomeHandler(RequestContext& context);
  asio::awaitable<Reply> DashboardHandler(RequestContext& context);
  asio::awaitable<Reply> DashboardRedirectHandler(RequestContext& context);
  asio::awaitable<Reply> HelpHandler(RequestContext& context);
  asio::awaitable<Reply> ResourcesJSHandler(RequestContext& context);

  // Log endpoints (log_handlers.cpp) and follow (follow_handler.cpp).
  asio::awaitable<Reply> OpenLogHandler(RequestContext& context);
  asio::awaitable<Reply> GetLogLinesHandler(RequestContext& context);
  asio::awaitable<Reply> FetchLogStatusHandler(RequestContext& context);
  asio::awaitable<Reply> ListFilesHandler(RequestContext& context);
  asio::awaitable<Reply> ExportLogHandler(RequestContext& context);
  asio::awaitable<Reply> LogErrorFiles(RequestContext& context);
  asio::awaitable<Reply> FollowLogLinesHandler(RequestContext& context);
  // The folder picker (files_handler.cpp).
  asio::awaitable<Reply> GetFilesHandler(RequestContext& context);
  // The source an id names: "log" is the user log, anything else a hash id
  // looked up in the store (none when it does not decode). Blocking.
  Result<std::optional<sources::LogDescriptor>> getDescriptor(const std::string& id);
  // The blocking part of getLines: the source, its file, the text check
  // and the page.
  PageOutcome readPage(const PageRequest& request, std::stop_token cancel);
  // Clears a source's "new" mark once it is opened. Blocking.
  void clearNewFlag(const sources::LogDescriptor& descriptor);
  // The file a request may read in place on an SSH source's server (see
  // OwnedRemotePath; a multi-file source's names come from its last
  // listing). Blocking.
  std::optional<std::string> sshPath(const sources::LogDescriptor& descriptor, const std::string& file);
  // The virtual file over a path read in place: over SFTP from the pool
  // for an SSH source, else the local file.
  std::unique_ptr<engine::VirtualFile> newVirtualFile(const sources::LogDescriptor& descriptor,
                                                      const std::string& path);
  // A file download with ranges and conditional requests.
  asio::awaitable<Reply> serveFile(RequestContext& context, std::string path, std::string name);
  // The upgraded halves of fetchStatus and tail.
  // Each holds its slot among its session's sockets while it is open.
  asio::awaitable<void> fetchStatusSocket(beast::tcp_stream& stream, Request request,
                                          sources::LogDescriptor descriptor, std::string path,
                                          std::shared_ptr<SessionSockets::Slot> slot);
  asio::awaitable<void> followSocket(beast::tcp_stream& stream, Request request,
                                     sources::LogDescriptor descriptor, std::optional<std::string> path,
                                     int32_t lineCount, std::shared_ptr<SessionSockets::Slot> slot);
  // Whether the session a socket was opened in is still live (always, while
  // login is off). Runs on the worker pool.
  asio::awaitable<bool> socketSessionLive(std::string sessionId);

  // --- Authentication (auth.cpp) and settings (settings_handlers.cpp) ---
  asio::awaitable<Reply> LoginHandler(RequestContext& context);
  asio::awaitable<Reply> LogoutHandler(RequestContext& context);
  asio::awaitable<Reply> GetSettingsHandler(RequestContext& context);
  asio::awaitable<Reply> SetSettingsHandler(RequestContext& context);
  asio::awaitable<Reply> SetPreferencesHandler(RequestContext& context);
  asio::awaitable<Reply> ClearRecentFiles(RequestContext& context);
  // The access check behind auth (page: false) and authRest (rest: true).
  asio::awaitable<Reply> guarded(Handler handler, bool rest, RequestContext& context);
  // The user a wrapper attached to the request; nullopt when none did.
  static std::optional<RequestUser> getUser(const RequestContext& context) { return context.user; }
  // "" or "?r=" with the escaped request target (login's return address).
  static std::string getRedirectParams(const RequestContext& context);
  // Renders the login page with its data.
  asio::awaitable<Reply> loginPage(RequestContext& context, std::string userName, std::string errorMessage,
                                   std::vector<sessions::Cookie> cookies);
  // The settings answer (blocking: runs on the worker pool).
  boost::json::object settingsAsJson();
  // Applies the account part of a settings save (blocking). cookies are the
  // request's (its session is kept when other sessions end);
  // responseCookies receives the expired cookie when the account is deleted.
  void updateUser(const RequestUser& signedIn, std::string name, std::string password,
                  const std::map<std::string, std::string, std::less<>>& cookies,
                  std::vector<sessions::Cookie>& responseCookies);
 public:
  // Records a file the user opened in the recent files. Blocking (data
  // file): the log endpoints run it on the worker pool after answering.
  void addToRecentFiles(sources::LogDescriptor descriptor, std::string path);

 private:
  // --- end of authentication and settings ---

  asio::awaitable<void> listen();
  asio::awaitable<void> purgeLoop();
  void closeSessions(bool idleOnly);

  // From the parameters.
  const bool devMode_;
  const std::string dataPath_;
  const std::string version_;
  const std::string webStaticPath_;
  const std::string bindAddress_;
  const int32_t initialTarnwickPort_;
  logging::Logger* tarnwickLogger_ = nullptr;
  logging::Logger* logger_ = nullptr;  // category "admin"
  logging::Logger* const userLogger_;
  sources::LogDescriptorStore* const descriptorStore_;
  users::UserManager* const userManager_;
  std::unique_ptr<RemoteFiles> ownRemoteFiles_;  // when the caller gave none
  RemoteFiles* remoteFiles_ = nullptr;
  PageHooks pages_;
  std::function<Result<void>(std::stop_token)> ping_;
  const std::chrono::milliseconds searchDeadline_;

  std::string versionStr_;
  std::string hostname_;
  std::string os_;
  std::string address_;  // "0.0.0.0:%d"
  std::string ownAddress_;
  std::string ipAddressPort_;
  sources::LogDescriptor userLogDescriptor_;

  std::optional<AssetBundle> embeddedFS_;          // embedded mode only
  std::unique_ptr<FileSource> staticFiles_;
  std::map<std::string, HtmlTemplate> tmpl_;       // embedded mode only
  Router router_;

  mutable std::mutex shuttingDownLock_;
  bool shuttingDown_ = false;  // guarded by shuttingDownLock_

  std::mutex muSessions_;
  std::condition_variable sessionsChanged_;
  struct OpenSession {
    std::weak_ptr<HttpSession> session;
    asio::ip::address remote;
  };
  std::map<HttpSession*, OpenSession> sessions_;                 // guarded by muSessions_
  std::map<asio::ip::address, size_t> sessionsPerAddress_;       // guarded by muSessions_
  bool listening_ = false;                                       // guarded by muSessions_

  std::atomic<int32_t> boundPort_{0};
  std::stop_source stopInFlight_;
  bool started_ = false;
  bool stopped_ = false;

  // Authentication and settings.
  std::unique_ptr<SessionManager> sessionManager_;  // built by NewAdmin; stopped by Stop
  // Whether the stored account has a password: login is then required and
  // the service is open to the network. Read once by NewAdmin, then kept
  // by updateUser, the only place that changes the account. Atomic: every
  // request reads it, on any thread.
  std::atomic<bool> loginEnabled_{false};

  // Blocking work: data-file transactions, file system lookups, downloads.
  WorkerPool workers_;
  // Searches, at background priority: they may read gigabytes, and page
  // reads and the network threads go first when the processors are busy.
  WorkerPool searchWorkers_;
  // Page reads only. They are short (a few blocks around the page), so a
  // pool of their own keeps a page from waiting behind long searches, and
  // its threads stay busy under load instead of being woken one by one.
  WorkerPool pageWorkers_;
  // Password checks, one bcrypt each, on a pool of their own: a flood of
  // logins then never delays the session checks on workers_.
  WorkerPool loginWorkers_;
  // The per-address back-off of failed logins.
  LoginThrottle loginThrottle_;
  // Logins admitted and not yet checked; beyond kMaxWaitingLogins an
  // attempt fails unchecked rather than queue without end.
  std::atomic<int> loginsWaiting_{0};
  // The open WebSockets by session.
  SessionSockets sessionSockets_;
  // Wakes followers of local files when their file changes; made by Start
  // on io_, stopped by Stop once the network threads have ended (null when
  // the system gives no inotify instance: followers then poll).
  std::unique_ptr<engine::ChangeNotifier> changeNotifier_;
  // The SFTP connections of SSH sources, read in place. Made by NewAdmin;
  // its release task runs on io_ from Start until Stop. Declared before
  // io_: followers destroyed with io_ hand their connections back to it.
  std::unique_ptr<sftp::SftpConnPool> sftpPool_;
  // Declared last so that it goes first: destroying it destroys suspended
  // coroutines, which still reach the members above.
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> acceptRetry_;  // on the acceptor's strand
  std::optional<asio::steady_timer> purgeTimer_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::jthread pingTask_;  // runs ping_; stopped and joined by Stop
};

}  // namespace tarnwick::server
