// The server behind AdminServer: it owns the network threads, the
// listener, the handler groups and what they share (ServerContext), and
// builds the route table from the groups. Tests of the server's insides
// build it with NewServer; everything else sees AdminServer.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/admin_server.h"
#include "server/api/access.h"
#include "server/api/log_handlers.h"
#include "server/api/login_handlers.h"
#include "server/api/page_handlers.h"
#include "server/api/server_context.h"
#include "server/api/settings_handlers.h"
#include "server/api/setup_handlers.h"
#include "server/http/dispatcher.h"
#include "server/http/listener.h"
#include "server/http/web_assets.h"

namespace tarnwick::server {

class Server final : public AdminServer {
 public:
  // How long the purge task waits between two purges of downloaded files.
  static constexpr std::chrono::seconds kPurgeInterval{30};

  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Result<void> Start() override;
  Result<void> Stop(std::chrono::milliseconds deadline) override;
  int32_t Port() const override { return boundPort_.load(); }

  ServerContext& Context() { return context_; }
  LogHandlers& Logs() { return logs_; }
  const Router& Routes() const { return dispatcher_->Routes(); }

 private:
  friend Result<std::unique_ptr<Server>> NewServer(AdminParams params);
  explicit Server(AdminParams& params);

  // The route table (routes.cpp): every path the server answers, with its
  // access rules and its handler.
  Result<Router> routeTable();
  asio::awaitable<void> purgeLoop();

  const std::string bindAddress_;
  const int32_t configuredPort_;
  std::string address_;     // "0.0.0.0:1714", for the log
  std::string ownAddress_;  // this machine's address as others reach it
  std::function<Result<void>(std::stop_token)> ping_;

  ServerContext context_;
  std::unique_ptr<WebAssets> assets_;
  std::unique_ptr<engine::ChangeNotifier> changeNotifier_;  // made by Start, stopped by Stop
  PageHandlers pages_{context_};
  LoginHandlers login_{context_};
  LogHandlers logs_{context_};
  SettingsHandlers settings_{context_};
  SetupHandlers setup_{context_};
  std::unique_ptr<AccessGuard> access_;
  std::unique_ptr<Dispatcher> dispatcher_;
  // Before io_: the HTTP sessions that io_ destroys report to it.
  std::unique_ptr<Listener> listener_;

  std::atomic<int32_t> boundPort_{0};
  bool started_ = false;
  bool stopped_ = false;

  // Destroyed before the members above: destroying it destroys suspended
  // coroutines, which still reach them.
  asio::io_context io_;
  std::optional<asio::steady_timer> purgeTimer_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::jthread pingTask_;  // runs ping_; stopped and joined by Stop
};

// Builds the server as NewAdmin does, with its insides open to tests.
Result<std::unique_ptr<Server>> NewServer(AdminParams params);

}  // namespace tarnwick::server
