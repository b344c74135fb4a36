// ChangeNotifier tells followers of local files that their file changed, so
// that a new line reaches the page without waiting for the next poll. One
// inotify instance serves the whole service; its descriptor is read on the
// executor it is given (the server's io_context). A followed file has one
// watch, shared by all its followers: the kernel hands out one watch per
// file (inode) and instance, and the notifier counts who uses it.
//
//   auto notifier = ChangeNotifier::New(io.get_executor());
//   auto subscription = (*notifier)->Watch("/var/log/app.log", [] { ... });
//   // the callback runs after each change until subscription is destroyed
//
// What counts as a change: data written or truncated, the file renamed,
// deleted or replaced by a rename (its link count changes), and a queue
// overflow (every subscriber is told). After a rename or deletion the watch
// is dead — the path may name another file by now — and its subscriptions
// say so (Stale); a follower then subscribes again for whatever the path
// names.
//
// Files on network file systems are not watched (inotify sees only changes
// made through this machine's kernel): Watch returns null and the follower
// keeps polling.
//
// The subscribers of one watch also share its SharedPages: the pages read
// for one of them serve the others that ask the same.
//
// Thread safety: Watch, subscriptions' destruction, Stale and Pages are
// safe from any thread. Callbacks run on the notifier's executor, must be
// short (post the real work elsewhere) and must not destroy their own
// subscription.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/shared_pages.h"

namespace tarnwick::engine {

class ChangeNotifier {
 private:
  struct State;

 public:
  using Callback = std::function<void()>;

  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // True once the watched file was renamed or deleted: no more calls come.
    bool Stale() const { return stale_->load(); }
    // The pages shared by the subscribers of the watched file; its change
    // count moves before they are called.
    const std::shared_ptr<SharedPages>& Pages() const { return pages_; }

   private:
    friend class ChangeNotifier;
    Subscription(std::shared_ptr<State> state, int wd, uint64_t serial, uint64_t id,
                 std::shared_ptr<std::atomic<bool>> stale, std::shared_ptr<SharedPages> pages)
        : state_(std::move(state)),
          wd_(wd),
          serial_(serial),
          id_(id),
          stale_(std::move(stale)),
          pages_(std::move(pages)) {}

    std::shared_ptr<State> state_;
    int wd_;
    uint64_t serial_;  // which watch of that descriptor number
    uint64_t id_;
    std::shared_ptr<std::atomic<bool>> stale_;
    std::shared_ptr<SharedPages> pages_;  // the watch's, kept while subscribed
  };

  // Opens the inotify instance and starts reading it on executor. Errors:
  // the instance cannot be made (the per-user limit of instances).
  static Result<std::unique_ptr<ChangeNotifier>> New(boost::asio::any_io_executor executor);
  // Stops first when still running.
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Watches the file at path (symbolic links followed) and calls onChange
  // after each change. Null when it cannot be watched: missing, on a
  // network file system, the watch limit reached, or the notifier stopped.
  std::unique_ptr<Subscription> Watch(const std::string& path, Callback onChange);

  // Closes the instance: no more callbacks. Call on the controlling thread
  // once the executor no longer runs (or from the executor itself), before
  // the executor's context is destroyed. Subscriptions may outlive it.
  void Stop();

  // Kernel watches held now (for tests).
  size_t WatchCount() const;

 private:
  struct Reader;
  explicit ChangeNotifier(std::shared_ptr<State> state, std::shared_ptr<Reader> reader)
      : state_(std::move(state)), reader_(std::move(reader)) {}

  std::shared_ptr<State> state_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace tarnwick::engine
