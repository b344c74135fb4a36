// SftpConnPool keeps SFTP connections, each with its remote file already
// open, for the next request for the same file with the same login.
// Opening one costs a TCP connect, an SSH handshake, a password login and
// an SFTP open; taking one from the pool costs a single request (isOpen).
//
// A connection is either held by one user (an SftpVirtualFile) or idle in
// the pool, never both. Idle connections are kept per key (see
// SftpParameters::key), oldest first; the oldest is handed out first, at
// most 20 are kept per key, and a release task closes those not handed out
// for more than a minute.
//
// Thread-safe: page requests, followers and the release task use the pool
// at once. One lock guards the table; no network work happens under it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "logging/logger.h"
#include "sftp/sftp_client.h"

namespace tarnwick::sftp {

// What a connection is made for. Connections are interchangeable exactly
// when their keys are equal.
struct SftpParameters {
  std::string host;
  int32_t port = 0;  // as configured; outside 1..65535 connects to 22
  std::string user;
  std::string password;
  std::string filePath;  // "~/" at its start means the login folder

  // "sftp://user:password@host:port/filePath", the port as configured.
  // Holds the password: never log it (see maskedKey).
  std::string key() const;
  // The same with the password replaced by a mask, for log lines.
  std::string maskedKey() const;
};

// One live connection: the SSH connection, its SFTP client and the remote
// file open for reading.
class SftpConnection {
 public:
  SftpConnection(std::unique_ptr<SftpClient> client, std::unique_ptr<SftpFile> file,
                 std::string key, std::string maskedKey);
  ~SftpConnection();
  SftpConnection(const SftpConnection&) = delete;
  SftpConnection& operator=(const SftpConnection&) = delete;

  // Whether the server still answers for the file: one stat request.
  bool isOpen();
  // Closes the file, the SFTP client and the SSH connection; the error of
  // the last close that failed. A second close does nothing.
  Result<void> close();

  // Null once closed.
  SftpFile* File() { return fi_.get(); }
  const std::string& Key() const { return key_; }
  const std::string& MaskedKey() const { return maskedKey_; }
  std::chrono::system_clock::time_point lastAccess;  // opened or last handed out

 private:
  std::unique_ptr<SftpClient> client_;
  std::unique_ptr<SftpFile> fi_;
  std::string key_;
  std::string maskedKey_;
};

class SftpConnPool {
 public:
  // Idle connections kept per key; more are closed, oldest first.
  static constexpr size_t kMaxIdlePerKey = 20;
  // A connection not handed out for longer is closed by the release task.
  static constexpr std::chrono::seconds kMaxIdle{60};
  // How often the release task runs.
  static constexpr std::chrono::seconds kReleaseInterval{60};
  // How long Close waits for the release task to acknowledge.
  static constexpr std::chrono::seconds kCloseDeadline{10};
  // Replaces the password in logged keys.
  static constexpr const char* kPasswordMask = "******";

  // An empty pool. logger (borrowed, outlives the pool) receives the
  // release messages and the host-key lines of new connections.
  SftpConnPool(logging::Logger& logger, SshOptions options);
  // Stops the release task and closes every idle connection.
  ~SftpConnPool();
  SftpConnPool(const SftpConnPool&) = delete;
  SftpConnPool& operator=(const SftpConnPool&) = delete;

  // Starts the release task: a timer on timers (the server's io_context)
  // whose sweeps run on blocking (closing a connection waits for its
  // server). Call once; Close stops it.
  void StartReleaseTask(boost::asio::any_io_executor timers, boost::asio::any_io_executor blocking);

  // The oldest idle connection of the parameters' key when it is still
  // open, or a new one. The caller holds it until addToPool. Errors of the
  // connect, the login, the host-key check and the open are returned as
  // they are (they never carry the password).
  Result<std::unique_ptr<SftpConnection>> GetConnection(const SftpParameters& parameters);
  // A connection of its own for a whole download or listing: made with the
  // pool's options (the same host-key check as the pooled ones) and never
  // kept in the pool. logger hears its host-key lines. Thread-safe.
  Result<std::unique_ptr<SftpClient>> Connect(const SshTarget& target,
                                              logging::Logger& logger) const;
  // Hands a connection back: it becomes the newest idle one of its key.
  void addToPool(std::unique_ptr<SftpConnection> connection);
  // Closes every idle connection and empties the pool.
  void ReleaseAll();
  // Stops the release task and waits (at most kCloseDeadline) until it has
  // stopped. Idle connections stay as they are.
  void Close();

  // One sweep of the release task, at the given time: closes connections
  // whose lastAccess lies more than kMaxIdle before now or after now (the
  // clock went back), logging "Removing connection from pool: %s, %s".
  void releaseUnusedConnections(std::chrono::system_clock::time_point now);
  void releaseUnusedConnections() { releaseUnusedConnections(std::chrono::system_clock::now()); }

  // Idle connections of a key (tests and the benchmark).
  size_t IdleCount(const std::string& key) const;

 private:
  struct ReleaseTask;

  std::unique_ptr<SftpConnection> getFromPool(const std::string& key);
  Result<std::unique_ptr<SftpConnection>> openConnection(const SftpParameters& parameters);
  void armRelease(std::shared_ptr<ReleaseTask> task);

  logging::Logger& logger_;
  const SshOptions options_;
  mutable std::mutex connectionsLock_;
  // guarded by connectionsLock_; each list oldest first
  std::map<std::string, std::deque<std::unique_ptr<SftpConnection>>> connections_;
  std::shared_ptr<ReleaseTask> releaseTask_;  // set by StartReleaseTask, cleared by Close
};

}  // namespace tarnwick::sftp
