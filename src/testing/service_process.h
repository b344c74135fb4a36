// The real service for end-to-end tests: `tarnwick run` in a temporary
// folder (developer mode, data in "data", pages from "web", a link to the
// source tree's web folder), listening on a free port of 127.0.0.1 that the
// test writes into the data file as "admin.port" before start.
//
//   ServiceProcess service;                      // data file prepared
//   service.Prepare([](kv::DB& db) { ... });     // optional: more records
//   ASSERT_TRUE(service.Start());
//   auto answer = testing::Fetch(service.Port(), http::verb::get, "/tarnwick");
//   service.Stop();                              // SIGINT, waits for exit 0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv/db.h"
#include "sources/log_descriptor.h"
#include "testing/http_test_client.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tarnwick::server::testing {

// A local source of one file, as a test stores it.
inline sources::LogDescriptor LocalSource(std::string path) {
  sources::LogDescriptor descriptor;
  descriptor.protocol = sources::LogProtocol::kLocal;
  descriptor.path = std::move(path);
  return descriptor;
}

class ServiceProcess {
 public:
  ServiceProcess();
  ~ServiceProcess();

  // Runs setup on the data file before the service opens it (for users,
  // log sources, settings). Call before Start; may be called several times.
  void Prepare(const std::function<void(kv::DB&)>& setup);

  // Stores log sources (ids assigned in list order) and returns their hash
  // ids, in the same order. Call before Start.
  std::vector<std::string> AddSources(const sources::LogDescriptors& sources);
  // Stores the account: name and, unless empty, password. Call before Start.
  void AddUser(const std::string& name, const std::string& password);

  // Starts the executable and waits until it reports its port. False (with
  // the reason in Failure()) when it did not come up. Without a password,
  // it then presents the setup token of the data folder, so that this
  // test's requests (testing::Fetch, WsClient) carry the setup session
  // (http_test_client.h), unless KeepSetupClosed was called.
  bool Start();
  // Tests of the setup itself: Start leaves the token unused.
  void KeepSetupClosed() { setupSession_ = false; }
  // Presents the current token again (after the account was deleted, say).
  bool OpenSetup() { return OpenSetupSession(port_, DataPath()); }
  // Stops with SIGINT and returns the exit status (nullopt: still running
  // after the time-out, then killed).
  std::optional<int> Stop();

  int Port() const { return port_; }
  // The running service's process id; -1 before Start.
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }
  const std::string& Folder() const { return dir_.Path(); }
  std::string DataPath() const { return dir_.Join("data"); }
  std::string UserLog() const;
  std::string ServiceLog() const;
  std::string Failure();
  // What the running service printed on its console so far.
  std::string Stdout() { return process_ ? process_->Stdout() : std::string(); }

 private:
  tarnwick::testing::TempDir dir_;
  int port_ = 0;
  bool setupSession_ = true;
  std::unique_ptr<tarnwick::testing::Subprocess> process_;
};

// The executable under test and the source tree's web folder.
const std::string& TarnwickExecutable();
std::string SourceWebFolder();

// A port of 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace tarnwick::server::testing
