#include "engine/change_notifier.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tarnwick::engine {

namespace asio = boost::asio;

namespace {

// Written or truncated; link count or mode changed (a delete, or a rename
// over the path); renamed or deleted itself.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// After these the watch no longer follows the path.
constexpr uint32_t kGoneMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
// One read takes this many bytes of events: hundreds of them.
constexpr size_t kEventBufferBytes = 64 * 1024;

// File systems whose changes may come from other machines, which inotify
// never sees: their files are polled.
bool NetworkFileSystem(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
      return true;
    default:
      return false;
  }
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(const std::string& path, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = FileId{st.st_dev, st.st_ino};
  return true;
}

}  // namespace

struct ChangeNotifier::State {
  struct Subscriber {
    std::shared_ptr<Callback> callback;
    std::shared_ptr<std::atomic<bool>> stale;
  };
  struct Entry {
    uint64_t serial = 0;
    std::string path;  // the path the watch was made for
    FileId file;       // the file it named then
    std::map<uint64_t, Subscriber> subscribers;
    std::shared_ptr<SharedPages> pages = std::make_shared<SharedPages>();
  };

  std::mutex mutex;
  int fd = -1;                   // guarded by mutex; -1 once stopped
  std::map<int, Entry> watches;  // guarded by mutex; by watch descriptor
  uint64_t nextSerial = 0;       // guarded by mutex
  uint64_t nextId = 0;           // guarded by mutex

  // Ends the watch wd: its subscribers learn it is stale. REQUIRES: mutex.
  void dropLocked(std::map<int, Entry>::iterator entry, bool removeKernelWatch) {
    for (auto& [id, subscriber] : entry->second.subscribers) subscriber.stale->store(true);
    if (removeKernelWatch && fd >= 0) ::inotify_rm_watch(fd, entry->first);
    watches.erase(entry);
  }
};

// Reads the instance's events on the executor; kept alive by its pending
// wait.
struct ChangeNotifier::Reader : std::enable_shared_from_this<ChangeNotifier::Reader> {
  Reader(asio::any_io_executor executor, int fd, std::shared_ptr<State> state)
      : descriptor(std::move(executor), fd), state(std::move(state)) {}

  void wait() {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](boost::system::error_code ec) {
                            if (ec) return;
                            self->drain();
                            self->wait();
                          });
  }

  void drain() {
    std::set<int> changed;
    bool overflow = false;
    for (;;) {
      ssize_t n = ::read(descriptor.native_handle(), buffer.data(), buffer.size());
      if (n <= 0) break;  // EAGAIN: all read
      for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->mask & IN_Q_OVERFLOW) overflow = true;
        if (event->wd >= 0) {
          changed.insert(event->wd);
          if (event->mask & kGoneMask) gone.insert(event->wd);
          if (event->mask & IN_ATTRIB) attrib.insert(event->wd);
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    std::vector<std::shared_ptr<Callback>> calls;
    {
      std::lock_guard lock(state->mutex);
      auto collect = [&](const State::Entry& entry) {
        entry.pages->CountChange();
        for (const auto& [id, subscriber] : entry.subscribers) calls.push_back(subscriber.callback);
      };
      if (overflow) {
        for (const auto& [wd, entry] : state->watches) collect(entry);
      } else {
        for (int wd : changed) {
          auto entry = state->watches.find(wd);
          if (entry != state->watches.end()) collect(entry->second);
        }
      }
      // A link-count change may mean the path names another file now (a
      // rename over it) or none (a delete): then the watch is over too.
      for (int wd : attrib) {
        auto entry = state->watches.find(wd);
        FileId now;
        if (entry != state->watches.end() &&
            (!IdOf(entry->second.path, now) || !(now == entry->second.file))) {
          state->dropLocked(entry, true);
        }
      }
      for (int wd : gone) {
        auto entry = state->watches.find(wd);
        if (entry != state->watches.end()) state->dropLocked(entry, true);
      }
    }
    gone.clear();
    attrib.clear();
    for (const auto& call : calls) (*call)();
  }

  asio::posix::stream_descriptor descriptor;  // owns the inotify descriptor
  std::shared_ptr<State> state;
  std::vector<char> buffer = std::vector<char>(kEventBufferBytes);
  std::set<int> gone;    // used by drain only
  std::set<int> attrib;  // used by drain only
};

ChangeNotifier::Subscription::~Subscription() {
  std::lock_guard lock(state_->mutex);
  auto entry = state_->watches.find(wd_);
  if (entry == state_->watches.end() || entry->second.serial != serial_) return;
  entry->second.subscribers.erase(id_);
  if (entry->second.subscribers.empty()) state_->dropLocked(entry, true);
}

Result<std::unique_ptr<ChangeNotifier>> ChangeNotifier::New(asio::any_io_executor executor) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("inotify_init1", errno));
  auto state = std::make_shared<State>();
  state->fd = fd;
  auto reader = std::make_shared<Reader>(std::move(executor), fd, state);
  reader->wait();
  return std::unique_ptr<ChangeNotifier>(new ChangeNotifier(std::move(state), std::move(reader)));
}

ChangeNotifier::~ChangeNotifier() { Stop(); }

void ChangeNotifier::Stop() {
  if (!reader_) return;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [wd, entry] : state_->watches) {
      for (auto& [id, subscriber] : entry.subscribers) subscriber.stale->store(true);
    }
    state_->watches.clear();
    state_->fd = -1;
  }
  boost::system::error_code ignored;
  reader_->descriptor.close(ignored);
  reader_.reset();
}

std::unique_ptr<ChangeNotifier::Subscription> ChangeNotifier::Watch(const std::string& path,
                                                                    Callback onChange) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0 || NetworkFileSystem(fs.f_type)) return nullptr;
  FileId file;
  if (!IdOf(path, file)) return nullptr;
  std::lock_guard lock(state_->mutex);
  if (state_->fd < 0) return nullptr;
  int wd = ::inotify_add_watch(state_->fd, path.c_str(), kWatchMask);
  if (wd < 0) return nullptr;
  State::Entry& entry = state_->watches[wd];
  if (entry.serial == 0) {
    entry.serial = ++state_->nextSerial;
    entry.path = path;
    entry.file = file;
  }
  const uint64_t id = ++state_->nextId;
  auto stale = std::make_shared<std::atomic<bool>>(false);
  entry.subscribers.emplace(
      id, State::Subscriber{std::make_shared<Callback>(std::move(onChange)), stale});
  return std::unique_ptr<Subscription>(
      new Subscription(state_, wd, entry.serial, id, std::move(stale), entry.pages));
}

size_t ChangeNotifier::WatchCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->watches.size();
}

}  // namespace tarnwick::engine
