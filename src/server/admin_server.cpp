#include "server/admin_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <filesystem>

#include "server/http_session.h"
#include "server/settings_json.h"
#include "settings/settings.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace {

// Network threads: a few serve many connections, since handlers never block.
unsigned NetworkThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Blocking work in flight at once, and searches in flight at once; more
// would only fight for the same disks and cores.
constexpr size_t kWorkerThreads = 4;

// Page reads in flight at once: about one per core.
size_t PageWorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Password checks at once: each is one bcrypt, some 70 ms of one core. Half
// the cores at most, so that logins never starve the pages.
size_t LoginWorkerThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 2u); }

// After the deadline, connections are closed and their coroutines get this
// long to unwind before the threads are stopped.
constexpr std::chrono::milliseconds kUnwindGrace{500};

// The name of the processor architecture the executable was built for.
constexpr std::string_view BuildArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return sizeof(void*) == 8 ? "64" : "32";
#endif
}

}  // namespace

Result<std::unique_ptr<AdminServer>> NewAdmin(AdminParams params) {
  if (params.logManager == nullptr) return Fail("NewAdmin needs the service log manager");
  logging::Logger* tarnwickLogger = params.logManager->ForCategory("tarnwick");
  logging::Logger* adminLogger = params.logManager->ForCategory("admin");
  if (tarnwickLogger == nullptr || adminLogger == nullptr) {
    return Fail("the service log has no category \"tarnwick\" or \"admin\"");
  }
  std::unique_ptr<AdminServer> server(new AdminServer(std::move(params)));
  server->tarnwickLogger_ = tarnwickLogger;
  server->logger_ = adminLogger;
  if (!server->dataPath_.empty()) {
    std::string sessionsPath = (std::filesystem::path(server->dataPath_) / "sessions.dat").string();
    server->sessionManager_ = NewSessionManager(tarnwickLogger, sessionsPath, kActiveSessionDuration);
  }
  // Host keys of SSH servers are kept beside the data file; without a data
  // folder (tests of the server alone) none is recorded.
  sftp::SshOptions ssh;
  if (!server->dataPath_.empty()) ssh.knownHostsFile = sftp::KnownHostsFile(server->dataPath_);
  server->sftpPool_ = std::make_unique<sftp::SftpConnPool>(*adminLogger, std::move(ssh));
  if (server->userManager_ != nullptr &&
      server->pages_.preferences.target_type() == PageHooks().preferences.target_type()) {
    server->pages_.preferences = PreferencesHook(*server->userManager_);
  }

  if (server->devMode_) {
    server->staticFiles_ = std::make_unique<DiskFileSource>(server->webStaticPath_);
  } else {
    auto bundle = AssetBundle::Open();
    if (!bundle) {
      tarnwickLogger->Errorf("Error initializing static fs: %v", bundle.error());
      return Fail(Errorf("Error initializing static fs: %v", bundle.error()));
    }
    server->embeddedFS_.emplace(std::move(*bundle));
    server->staticFiles_ = std::make_unique<BundleFileSource>(*server->embeddedFS_);
    server->initTemplates();
  }
  if (server->userManager_ != nullptr) {
    // A user that cannot be read counts as none: the service then stays
    // closed to the network rather than open.
    auto user = server->userManager_->GetUser();
    server->loginEnabled_ = user && user->has_value() && (*user)->HasPassword();
  }
  server->initializeWebHandlers();
  tarnwickLogger->Info("Admin server initialized");
  return server;
}

AdminServer::AdminServer(AdminParams params)
    : devMode_(params.devMode),
      dataPath_(std::move(params.dataPath)),
      version_(std::move(params.version)),
      webStaticPath_(std::move(params.webStaticPath)),
      bindAddress_(std::move(params.bindAddress)),
      initialTarnwickPort_(params.settings != nullptr
                               ? params.settings->Int(settings::kAdminPort, settings::kDefaultAdminPort)
                               : params.port),
      userLogger_(params.userLogger),
      descriptorStore_(params.descriptorStore),
      userManager_(params.userManager),
      remoteFiles_(params.remoteFiles),
      pages_(std::move(params.pages)),
      ping_(std::move(params.ping)),
      searchDeadline_(params.searchDeadline),
      workers_(kWorkerThreads),
      searchWorkers_(kWorkerThreads, WorkerPool::Priority::kBackground),
      pageWorkers_(PageWorkerThreads()),
      loginWorkers_(LoginWorkerThreads(), WorkerPool::Priority::kBackground) {
  versionStr_ = "Tarnwick version " + version_ + ", " +
                (BuildArchitecture().find("64") != std::string_view::npos ? "64-bit" : "32-bit");
  hostname_ = Hostname();
  // The operating system's name, as the dashboard's icon class uses it.
  os_ = "linux";
  address_ = Format("%s:%d", bindAddress_, initialTarnwickPort_);
  std::string ownAddress = getOutboundIP();
  if (ownAddress.empty()) {
    std::vector<std::string> local = getLocalIps();
    ownAddress = local.empty() ? "127.0.0.1" : local.front();
  }
  ownAddress_ = ownAddress;
  ipAddressPort_ = Format("%s:%d", ownAddress, initialTarnwickPort_);
  userLogDescriptor_.id = 0;
  userLogDescriptor_.protocol = sources::LogProtocol::kLocal;
  userLogDescriptor_.path = (std::filesystem::path(dataPath_) / "user.log").string();
  if (remoteFiles_ == nullptr) {
    ownRemoteFiles_ = std::make_unique<UnsupportedRemoteFiles>();
    remoteFiles_ = ownRemoteFiles_.get();
  }
}

AdminServer::~AdminServer() {
  if (started_ && !stopped_) Stop(std::chrono::milliseconds(0));
  workers_.Join();
  searchWorkers_.Join();
  pageWorkers_.Join();
  loginWorkers_.Join();
}

Result<void> AdminServer::Start() {
  if (started_) return Fail("admin server already started");
  started_ = true;
  if (sessionManager_ != nullptr) sessionManager_->Start(io_.get_executor(), workers_.Executor());
  if (auto notifier = engine::ChangeNotifier::New(io_.get_executor()); notifier) {
    changeNotifier_ = std::move(*notifier);
  } else {
    logger_->Warnf("Followed logs are polled, not watched: %v", notifier.error());
  }
  work_.emplace(io_.get_executor());
  unsigned threads = NetworkThreads();
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });

  // The purge task: first purge one interval after start.
  purgeTimer_.emplace(asio::make_strand(io_));
  asio::co_spawn(purgeTimer_->get_executor(), purgeLoop(), asio::detached);
  // Closing a released SFTP connection waits for its server: on the
  // worker pool, not a network thread.
  sftpPool_->StartReleaseTask(io_.get_executor(), workers_.Executor());

  if (ping_) {
    pingTask_ = std::jthread([this](std::stop_token stop) {
      if (auto pinged = ping_(stop); !pinged) tarnwickLogger_->Errorf("Ping failed: %v", pinged.error());
    });
  }

  // Bind synchronously so that the caller learns the port (and a failure)
  // at once.
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(bindAddress_, ec),
                                   static_cast<unsigned short>(initialTarnwickPort_));
  if (!ec) {
    acceptor_.emplace(asio::make_strand(io_));
    acceptRetry_.emplace(acceptor_->get_executor());
    acceptor_->open(endpoint.protocol(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(endpoint, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    acceptor_.reset();
    logger_->Errorf("Could not start Admin for address %s: %v", address_, ec.message());
    return Fail(Errorf("Could not start Admin for address %s: %v", address_, ec.message()));
  }
  boundPort_ = acceptor_->local_endpoint().port();
  // Asked for any free port (tests): show the one we got.
  if (initialTarnwickPort_ == 0) ipAddressPort_ = Format("%s:%d", ownAddress_, boundPort_.load());
  {
    std::lock_guard lock(muSessions_);
    listening_ = true;
  }
  asio::co_spawn(acceptor_->get_executor(), listen(), asio::detached);
  logger_->Infof("Listening on %s:%d", bindAddress_, boundPort_.load());
  return Ok();
}

Result<void> AdminServer::Stop(std::chrono::milliseconds deadline) {
  if (!started_ || stopped_) return Ok();
  stopped_ = true;
  auto until = std::chrono::steady_clock::now() + deadline;

  // The ping gives up its request when asked.
  if (pingTask_.joinable()) {
    pingTask_.request_stop();
    pingTask_.join();
  }
  // The purge task is only told to stop.
  asio::post(purgeTimer_->get_executor(), [this] { purgeTimer_->cancel(); });
  // The SFTP pool's release task is stopped while the network threads run.
  sftpPool_->Close();
  {
    std::lock_guard lock(shuttingDownLock_);
    shuttingDown_ = true;
  }
  logger_->Info("Shutting down HTTP server");
  if (acceptor_) {
    asio::post(acceptor_->get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      acceptRetry_->cancel();
    });
  }
  closeSessions(true);

  bool expired = false;
  {
    std::unique_lock lock(muSessions_);
    expired = !sessionsChanged_.wait_until(lock, until, [this] { return sessions_.empty() && !listening_; });
  }
  if (expired) {
    stopInFlight_.request_stop();
    closeSessions(false);
    std::unique_lock lock(muSessions_);
    sessionsChanged_.wait_for(lock, kUnwindGrace, [this] { return sessions_.empty() && !listening_; });
  }

  work_.reset();
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  if (changeNotifier_) changeNotifier_->Stop();
  // Queued work is finished, not dropped: recent-files updates posted by
  // the last requests are written before the data file closes.
  workers_.Join();
  searchWorkers_.Join();
  pageWorkers_.Join();
  loginWorkers_.Join();
  boundPort_ = 0;
  // After the requests and the worker pool: nothing uses the sessions now.
  if (sessionManager_ != nullptr) sessionManager_->Stop();

  if (expired) {
    logger_->Warn("HTTP server stopped, deadline expired");
    return Fail("HTTP server stopped, deadline expired", ErrorKind::kTimeout);
  }
  logger_->Info("HTTP server stopped");
  return Ok();
}

bool AdminServer::ShuttingDown() const {
  std::lock_guard lock(shuttingDownLock_);
  return shuttingDown_;
}

bool AdminServer::SessionStarted(const std::shared_ptr<HttpSession>& session, const asio::ip::address& remote) {
  std::lock_guard lock(muSessions_);
  if (sessions_.size() >= kMaxConnections) return false;
  size_t& fromRemote = sessionsPerAddress_[remote];
  if (fromRemote >= kMaxConnectionsPerAddress) return false;
  ++fromRemote;
  sessions_.emplace(session.get(), OpenSession{session, remote});
  return true;
}

void AdminServer::SessionEnded(HttpSession* session) {
  {
    std::lock_guard lock(muSessions_);
    auto found = sessions_.find(session);
    // A refused connection was never recorded.
    if (found == sessions_.end()) return;
    auto count = sessionsPerAddress_.find(found->second.remote);
    if (count != sessionsPerAddress_.end() && --count->second == 0) sessionsPerAddress_.erase(count);
    sessions_.erase(found);
  }
  sessionsChanged_.notify_all();
}

void AdminServer::closeSessions(bool idleOnly) {
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lock(muSessions_);
    for (auto& [key, open] : sessions_) {
      if (auto session = open.session.lock()) live.push_back(std::move(session));
    }
  }
  for (auto& session : live) session->Close(idleOnly);
}

asio::awaitable<void> AdminServer::purgeLoop() {
  for (;;) {
    purgeTimer_->expires_after(kPurgeInterval);
    boost::system::error_code ec;
    auto wait = purgeTimer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (ec || ShuttingDown()) co_return;
    auto purge = workers_.Run([this] {
      remoteFiles_->Purge();
      return true;
    });
    co_await std::move(purge);
  }
}

std::string AdminServer::getRemoteAddr(const RequestContext& context) const {
  auto forwarded = context.request.find("X-Forwarded-For");
  std::string_view header = forwarded == context.request.end() ? std::string_view() : std::string_view(forwarded->value());
  return RemoteAddress(header, context.remote);
}

asio::awaitable<Reply> AdminServer::Dispatch(Request& request, asio::ip::tcp::endpoint remote,
                                             std::function<bool()> peerGone) {
  std::string_view target = request.target();
  // An absolute-form target ("http://host/path") counts by its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t question = target.find('?');
  std::string_view rawPath = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question);

  auto decoded = DecodePath(rawPath);
  if (!decoded || !decoded->starts_with('/')) {
    RequestContext context(request, "/", remote, stopInFlight_.get_token());
    auto error = errorHandler(context, http::status::bad_request);
    co_return co_await std::move(error);
  }
  std::string cleaned = CleanPath(*decoded);
  if (cleaned != *decoded) {
    StringResponse response(http::status::moved_permanently, request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::location, EscapePath(cleaned) + std::string(query));
    response.prepare_payload();
    co_return Reply(std::move(response));
  }

  RequestContext context(request, cleaned, remote, stopInFlight_.get_token());
  context.peerGone = std::move(peerGone);
  Router::Lookup found = router_.Find(context.path, request.method());
  if (found.outcome == Router::Outcome::kMethodNotAllowed) {
    StringResponse response(http::status::method_not_allowed, request.version());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_return Reply(std::move(response));
  }
  if (found.outcome == Router::Outcome::kNotFound) {
    auto error = errorHandler(context, http::status::not_found);
    co_return co_await std::move(error);
  }

  // Exceptions (from Boost or JSON code in a handler) end here as a 500;
  // the catch block cannot await, so the answer follows it.
  std::string failure;
  try {
    auto handle = found.route->handler(context);
    Reply reply = co_await std::move(handle);
    co_return reply;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  logger_->Errorf("Error handling %s: %v", context.path, EscapeControl(failure));
  auto error = errorHandler(context, http::status::internal_server_error);
  co_return co_await std::move(error);
}

asio::awaitable<Reply> AdminServer::errorHandler(RequestContext& context, http::status status,
                                                 std::string contentRange) {
  std::string statusText = Format("Error %d: %s", static_cast<int>(status), std::string(http::obsolete_reason(status)));
  auto page = errorPage(context, status, std::move(statusText), std::move(contentRange));
  co_return co_await std::move(page);
}

asio::awaitable<Reply> AdminServer::errorPage(RequestContext& context, http::status status, std::string statusText,
                                              std::string contentRange) {
  TemplateData data = {{"ErrorStatus", statusText}, {"RelPath", relPathFor(context.path)}, {"Version", versionStr_}};
  // The error page itself fails bare, so that a broken error page cannot
  // loop.
  auto render = renderPage("error.html", data);
  Result<std::string> page = co_await std::move(render);
  if (!page) status = http::status::internal_server_error;
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  if (page) {
    response.set(http::field::content_type, "text/html; charset=utf-8");
    if (!contentRange.empty()) response.set(http::field::content_range, contentRange);
    response.body() = std::move(*page);
  }
  response.prepare_payload();
  // An answer to HEAD tells the length but carries no body.
  if (context.request.method() == http::verb::head) response.body().clear();
  co_return Reply(std::move(response));
}

std::string EncodeJson(const boost::json::value& value) {
  std::string text = boost::json::serialize(value);
  // "<", ">" and "&" occur only inside JSON strings, where their \u forms
  // mean the same.
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

Reply AdminServer::responseJson(const boost::json::value& value, const RequestContext& context) {
  return responseJsonText(EncodeJson(value), context);
}

Reply AdminServer::responseJsonText(std::string json, const RequestContext& context) {
  StringResponse response(http::status::ok, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::content_type, "application/json; charset=UTF-8");
  response.set(http::field::cache_control, "no-cache");
  response.body() = std::move(json);
  response.prepare_payload();
  return Reply(std::move(response));
}

}  // namespace tarnwick::server
