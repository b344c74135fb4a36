#include "sftp/sftp_conn_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <ctime>
#include <future>
#include <vector>

#include "base/format.h"

namespace tarnwick::sftp {

namespace asio = boost::asio;

namespace {

// lastAccess as the release message shows it: local time to the second.
std::string TimeText(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void CloseAll(std::vector<std::unique_ptr<SftpConnection>>& connections) {
  for (auto& connection : connections) (void)connection->close();
  connections.clear();
}

}  // namespace

std::string SftpParameters::key() const {
  return Format("sftp://%s:%s@%s:%d/%s", user, password, host, port, filePath);
}

std::string SftpParameters::maskedKey() const {
  return Format("sftp://%s:%s@%s:%d/%s", user, std::string(SftpConnPool::kPasswordMask), host, port,
                filePath);
}

// --- SftpConnection ---------------------------------------------------------

SftpConnection::SftpConnection(std::unique_ptr<SftpClient> client, std::unique_ptr<SftpFile> file,
                               std::string key, std::string maskedKey)
    : lastAccess(std::chrono::system_clock::now()),
      client_(std::move(client)),
      fi_(std::move(file)),
      key_(std::move(key)),
      maskedKey_(std::move(maskedKey)) {}

SftpConnection::~SftpConnection() { (void)close(); }

bool SftpConnection::isOpen() {
  if (client_ == nullptr || fi_ == nullptr) return false;
  return client_->Stat(fi_->Path()).has_value();
}

Result<void> SftpConnection::close() {
  Result<void> result = Ok();
  if (fi_ != nullptr) {
    if (Result<void> closed = fi_->Close(); !closed) result = closed;
    fi_.reset();
  }
  if (client_ != nullptr) {
    if (Result<void> closed = client_->Close(); !closed) result = closed;
    client_.reset();
  }
  return result;
}

// --- The release task -------------------------------------------------------

// A timer on the server's io_context; each sweep runs on the blocking
// executor and re-arms the timer when done. Close raises quit and cancels
// the timer on its strand; whichever handler sees quit first acknowledges.
struct SftpConnPool::ReleaseTask {
  ReleaseTask(asio::any_io_executor timers, asio::any_io_executor blocking)
      : strand(asio::make_strand(timers)), timer(strand), blocking(std::move(blocking)) {}

  void acknowledge() {
    if (!acknowledged) {
      acknowledged = true;
      done.set_value();
    }
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;  // used on strand only
  asio::any_io_executor blocking;
  std::atomic<bool> quit{false};
  bool acknowledged = false;  // used on strand only
  std::promise<void> done;
};

void SftpConnPool::StartReleaseTask(asio::any_io_executor timers, asio::any_io_executor blocking) {
  auto task = std::make_shared<ReleaseTask>(std::move(timers), std::move(blocking));
  releaseTask_ = task;
  asio::post(task->strand, [this, task] { armRelease(task); });
}

void SftpConnPool::armRelease(std::shared_ptr<ReleaseTask> task) {
  if (task->quit) {
    task->acknowledge();
    return;
  }
  task->timer.expires_after(kReleaseInterval);
  task->timer.async_wait([this, task](boost::system::error_code ec) {
    if (ec || task->quit) {
      task->acknowledge();
      return;
    }
    asio::post(task->blocking, [this, task] {
      releaseUnusedConnections();
      asio::post(task->strand, [this, task] { armRelease(task); });
    });
  });
}

void SftpConnPool::Close() {
  std::shared_ptr<ReleaseTask> task = std::move(releaseTask_);
  if (task == nullptr) return;
  std::future<void> done = task->done.get_future();
  task->quit = true;
  asio::post(task->strand, [task] { task->timer.cancel(); });
  // Bounded: an io_context that no longer runs must not hang the shutdown.
  done.wait_for(kCloseDeadline);
}

// --- The pool ---------------------------------------------------------------

SftpConnPool::SftpConnPool(logging::Logger& logger, SshOptions options)
    : logger_(logger), options_(std::move(options)) {}

SftpConnPool::~SftpConnPool() {
  Close();
  ReleaseAll();
}

Result<std::unique_ptr<SftpConnection>> SftpConnPool::GetConnection(
    const SftpParameters& parameters) {
  const std::string key = parameters.key();
  if (std::unique_ptr<SftpConnection> idle = getFromPool(key)) {
    if (idle->isOpen()) {
      idle->lastAccess = std::chrono::system_clock::now();
      return idle;
    }
    // Dead (the server restarted, the network dropped): replaced by a new
    // one. Only one idle connection is tried.
    (void)idle->close();
  }
  return openConnection(parameters);
}

Result<std::unique_ptr<SftpClient>> SftpConnPool::Connect(const SshTarget& target,
                                                          logging::Logger& logger) const {
  return SftpClient::Connect(target, options_, logger);
}

std::unique_ptr<SftpConnection> SftpConnPool::getFromPool(const std::string& key) {
  std::lock_guard lock(connectionsLock_);
  auto found = connections_.find(key);
  if (found == connections_.end() || found->second.empty()) return nullptr;
  std::unique_ptr<SftpConnection> oldest = std::move(found->second.front());
  found->second.pop_front();
  if (found->second.empty()) connections_.erase(found);
  return oldest;
}

Result<std::unique_ptr<SftpConnection>> SftpConnPool::openConnection(
    const SftpParameters& parameters) {
  SshTarget target{parameters.host, parameters.port, parameters.user, parameters.password};
  Result<std::unique_ptr<SftpClient>> client = SftpClient::Connect(target, options_, logger_);
  if (!client) return Fail(client.error());
  Result<std::unique_ptr<SftpFile>> file =
      (*client)->Open(std::string(WithoutHomePrefix(parameters.filePath)));
  if (!file) return Fail(file.error());
  return std::make_unique<SftpConnection>(std::move(*client), std::move(*file), parameters.key(),
                                          parameters.maskedKey());
}

void SftpConnPool::addToPool(std::unique_ptr<SftpConnection> connection) {
  if (connection == nullptr) return;
  std::unique_ptr<SftpConnection> pushedOut;
  {
    std::lock_guard lock(connectionsLock_);
    auto& idle = connections_[connection->Key()];
    if (idle.size() >= kMaxIdlePerKey) {
      pushedOut = std::move(idle.front());
      idle.pop_front();
    }
    idle.push_back(std::move(connection));
  }
  if (pushedOut) (void)pushedOut->close();
}

void SftpConnPool::releaseUnusedConnections(std::chrono::system_clock::time_point now) {
  std::vector<std::unique_ptr<SftpConnection>> released;
  {
    std::lock_guard lock(connectionsLock_);
    for (auto entry = connections_.begin(); entry != connections_.end();) {
      auto& idle = entry->second;
      // Newest to oldest.
      for (size_t i = idle.size(); i-- > 0;) {
        const auto lastAccess = idle[i]->lastAccess;
        if (lastAccess < now - kMaxIdle || lastAccess > now) {
          logger_.Debugf("Removing connection from pool: %s, %s", idle[i]->MaskedKey(),
                         TimeText(lastAccess));
          released.push_back(std::move(idle[i]));
          idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      entry = idle.empty() ? connections_.erase(entry) : std::next(entry);
    }
  }
  // Closing waits for the servers: not under the lock.
  CloseAll(released);
}

void SftpConnPool::ReleaseAll() {
  std::map<std::string, std::deque<std::unique_ptr<SftpConnection>>> old;
  {
    std::lock_guard lock(connectionsLock_);
    old.swap(connections_);
  }
  for (auto& [key, idle] : old) {
    for (auto& connection : idle) (void)connection->close();
  }
}

size_t SftpConnPool::IdleCount(const std::string& key) const {
  std::lock_guard lock(connectionsLock_);
  auto found = connections_.find(key);
  return found == connections_.end() ? 0 : found->second.size();
}

}  // namespace tarnwick::sftp
