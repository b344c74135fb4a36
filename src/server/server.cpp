#include "server/server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "logging/manager.h"
#include "reach/local_family.h"
#include "server/http/net_util.h"
#include "settings/settings.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace {

// Network threads: a few serve many connections, since handlers never block.
unsigned NetworkThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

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

AdminParams::AdminParams() = default;
AdminParams::~AdminParams() = default;
AdminParams::AdminParams(AdminParams&&) = default;
AdminParams& AdminParams::operator=(AdminParams&&) = default;

Result<std::unique_ptr<AdminServer>> NewAdmin(AdminParams params) {
  auto server = NewServer(std::move(params));
  if (!server) return Fail(server.error());
  return std::unique_ptr<AdminServer>(std::move(*server));
}

Result<std::unique_ptr<Server>> NewServer(AdminParams params) {
  if (params.logManager == nullptr) return Fail("NewAdmin needs the service log manager");
  logging::Logger* serviceLogger = params.logManager->ForCategory("tarnwick");
  logging::Logger* adminLogger = params.logManager->ForCategory("admin");
  if (serviceLogger == nullptr || adminLogger == nullptr) {
    return Fail("the service log has no category \"tarnwick\" or \"admin\"");
  }
  std::unique_ptr<Server> server(new Server(params));
  ServerContext& context = server->context_;
  context.serviceLogger = serviceLogger;
  context.logger = adminLogger;

  auto assets = WebAssets::New(context.devMode, params.webStaticPath, context.versionStr,
                               context.workers, *adminLogger);
  if (!assets) {
    serviceLogger->Errorf("Error initializing static fs: %v", assets.error());
    return Fail(Errorf("Error initializing static fs: %v", assets.error()));
  }
  server->assets_ = std::move(*assets);
  context.assets = server->assets_.get();
  if (context.userManager != nullptr) {
    // A user that cannot be read counts as none: the service then stays
    // closed to the network rather than open.
    auto user = context.userManager->GetUser();
    context.loginEnabled = user && user->has_value() && (*user)->HasPassword();
  }
  Server* self = server.get();
  if (params.announceSetupLink) {
    context.announceSetupToken =
        [self, announce = std::move(params.announceSetupLink)](const std::string& token) {
          announce(Format("http://localhost:%d/tarnwick/?token=%s", self->Port(), token));
        };
  }
  server->access_ = std::make_unique<AccessGuard>(context, [self] { return self->Port(); });
  Result<Router> routes = server->routeTable();
  if (!routes) return Fail(routes.error());
  server->dispatcher_ = std::make_unique<Dispatcher>(
      std::move(*routes), *server->assets_, *adminLogger, context.stopInFlight.get_token());
  server->listener_ = std::make_unique<Listener>(server->io_, *server->dispatcher_, *adminLogger);
  serviceLogger->Info("Admin server initialized");
  return server;
}

Server::Server(AdminParams& params)
    : bindAddress_(std::move(params.bindAddress)),
      configuredPort_(params.settings != nullptr
                          ? params.settings->Int(settings::kAdminPort, settings::kDefaultAdminPort)
                          : params.port),
      ping_(std::move(params.ping)) {
  ServerContext& context = context_;
  context.devMode = params.devMode;
  context.dataPath = std::move(params.dataPath);
  context.version = std::move(params.version);
  context.versionStr =
      "Tarnwick version " + context.version + ", " +
      (BuildArchitecture().find("64") != std::string_view::npos ? "64-bit" : "32-bit");
  context.hostname = Hostname();
  context.os = "linux";
  context.searchDeadline = params.searchDeadline;
  context.followReadGrace = params.followReadGrace;
  context.userLogger = params.userLogger;
  context.descriptorStore = params.descriptorStore;
  context.userManager = params.userManager;
  context.sessions = std::move(params.sessions);
  context.settings = params.settings;
  // The user log: a file of the data folder, read like a local source (a
  // descriptor's protocol unless told otherwise).
  context.userLog.id = 0;
  context.userLog.path = (std::filesystem::path(context.dataPath) / "user.log").string();
  context.reach = params.reach;
  if (context.reach == nullptr) {
    context.ownReach = std::make_unique<reach::Reach>();
    // Tests of the server alone: the user log's way, files on this machine.
    context.ownReach->Register(context.userLog.protocol, reach::NewLocalFamily());
    context.reach = context.ownReach.get();
  }
  context.network = io_.get_executor();
  context.setup = std::make_unique<SetupAccess>(context.dataPath);

  address_ = Format("%s:%d", bindAddress_, configuredPort_);
  ownAddress_ = getOutboundIP();
  if (ownAddress_.empty()) {
    std::vector<std::string> local = getLocalIps();
    ownAddress_ = local.empty() ? "127.0.0.1" : local.front();
  }
  context.ipAddressPort = Format("%s:%d", ownAddress_, configuredPort_);
}

Server::~Server() {
  if (started_ && !stopped_) Stop(std::chrono::milliseconds(0));
  context_.workers.Join();
  context_.searchWorkers.Join();
  context_.pageWorkers.Join();
  context_.loginWorkers.Join();
}

Result<void> Server::Start() {
  if (started_) return Fail("admin server already started");
  started_ = true;
  if (context_.sessions != nullptr)
    context_.sessions->Start(io_.get_executor(), context_.workers.Executor());
  if (auto notifier = engine::ChangeNotifier::New(io_.get_executor()); notifier) {
    changeNotifier_ = std::move(*notifier);
    context_.changeNotifier = changeNotifier_.get();
  } else {
    context_.logger->Warnf("Followed logs are polled, not watched: %v", notifier.error());
  }
  work_.emplace(io_.get_executor());
  unsigned threads = NetworkThreads();
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });

  // The purge task: first purge one interval after start.
  purgeTimer_.emplace(asio::make_strand(io_));
  asio::co_spawn(purgeTimer_->get_executor(), purgeLoop(), asio::detached);
  // The upkeeps of the ways files are reached: timers on the network
  // threads, what blocks on the worker pool.
  context_.reach->Start(io_.get_executor(), context_.workers.Executor());

  if (ping_) {
    pingTask_ = std::jthread([this](std::stop_token stop) {
      if (auto pinged = ping_(stop); !pinged)
        context_.serviceLogger->Errorf("Ping failed: %v", pinged.error());
    });
  }

  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(bindAddress_, ec);
  Result<int32_t> bound = ec ? Result<int32_t>(Fail(ec.message()))
                             : listener_->Listen(asio::ip::tcp::endpoint(
                                   address, static_cast<unsigned short>(configuredPort_)));
  if (!bound) {
    context_.logger->Errorf("Could not start Admin for address %s: %v", address_,
                            bound.error().Message());
    return Fail(
        Errorf("Could not start Admin for address %s: %v", address_, bound.error().Message()));
  }
  boundPort_ = *bound;
  // Asked for any free port (tests): show the one we got.
  if (configuredPort_ == 0) context_.ipAddressPort = Format("%s:%d", ownAddress_, *bound);
  context_.logger->Infof("Listening on %s:%d", bindAddress_, *bound);
  // Without a password only the setup token lets a browser in; a token
  // file left from before a password was set is removed.
  if (context_.loginEnabled.load()) {
    context_.CloseSetup();
  } else {
    context_.OpenSetup();
  }
  return Ok();
}

Result<void> Server::Stop(std::chrono::milliseconds deadline) {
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
  // The upkeeps' tasks are stopped while the network threads run.
  context_.reach->Stop();
  context_.shuttingDown = true;
  context_.logger->Info("Shutting down HTTP server");
  listener_->StopAccepting();

  const bool expired = !listener_->WaitUntilClosed(until);
  if (expired) {
    context_.stopInFlight.request_stop();
    listener_->CloseConnections(false);
    listener_->WaitUntilClosed(std::chrono::steady_clock::now() + kUnwindGrace);
  }

  work_.reset();
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  listener_->Release();
  if (changeNotifier_) changeNotifier_->Stop();
  // Queued work is finished, not dropped: recent-files updates posted by
  // the last requests are written before the data file closes.
  context_.workers.Join();
  context_.searchWorkers.Join();
  context_.pageWorkers.Join();
  context_.loginWorkers.Join();
  boundPort_ = 0;
  // After the requests and the worker pool: nothing uses the sessions now.
  if (context_.sessions != nullptr) context_.sessions->Stop();

  if (expired) {
    context_.logger->Warn("HTTP server stopped, deadline expired");
    return Fail("HTTP server stopped, deadline expired", ErrorKind::kTimeout);
  }
  context_.logger->Info("HTTP server stopped");
  return Ok();
}

asio::awaitable<void> Server::purgeLoop() {
  for (;;) {
    purgeTimer_->expires_after(kPurgeInterval);
    boost::system::error_code ec;
    auto wait = purgeTimer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (ec || context_.shuttingDown.load()) co_return;
    const reach::Reach* reach = context_.reach;
    auto purge = context_.workers.Run([reach] {
      reach->Purge();
      return true;
    });
    co_await std::move(purge);
  }
}

}  // namespace tarnwick::server
