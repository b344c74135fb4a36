// SharedPages lets the followers of one watched file share the pages they
// read: a thousand followers that stand at the same place cost one read and
// one encoding of the new lines, not a thousand. The ChangeNotifier keeps
// one per watch (one file, by inode); a follower reaches it through its
// subscription.
//
// A page is found by what its read asked (action, offset, line count), the
// size the follower saw just before, and the watch's change count taken
// before that size: a read for the same question at the same size within
// the same change is a read the follower could have made itself a moment
// earlier. A new change count makes the pages of the older ones useless,
// so they are let go; so are pages too large to be worth keeping.
//
// Each page carries, made once on first demand, its encodings (the JSON
// text a socket sends), one per encoding key: the key must name everything
// an encoding depends on besides the page.
//
// The check itself is shared too: after a change the first follower woken
// takes the file's size (noted here) and reads; the others wait for it
// (BeginCheck, EndCheck) and then take that size and page without going
// to the file at all.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/log_line.h"
#include "engine/page_reader.h"

namespace tarnwick::engine {

class SharedPages {
 public:
  using Encoder = std::function<std::string(const LogLines&)>;
  using Text = std::shared_ptr<const std::string>;

  // Pages kept at most; those of one change for followers at a few offsets
  // or line counts.
  static constexpr size_t kMaxPages = 16;
  // Line text kept at most, over all pages: a follower that asks for
  // thousands of lines still reads its page, which is just not kept.
  static constexpr size_t kMaxKeptText = 1 << 20;

  struct Key {
    uint64_t changes = 0;  // Changes() before the size was taken
    int64_t size = 0;      // the file's size the follower saw
    int64_t from = 0;      // ignored for Action::kEnd
    int32_t lineCount = 0;
    Action action = Action::kForward;
    // The path read: links to one file under several names share a watch,
    // and one of the names may come to name another file.
    std::string path;
    // The rule the page's levels were judged by.
    LevelRule levelRule = LevelRule::kGeneric;

    bool operator==(const Key& other) const {
      return changes == other.changes && size == other.size && lineCount == other.lineCount &&
             action == other.action && (action == Action::kEnd || from == other.from) &&
             path == other.path && levelRule == other.levelRule;
    }
  };

  class Page {
   public:
    explicit Page(LogLines lines) : lines_(std::move(lines)) {}
    const LogLines& Lines() const { return lines_; }
    // The text of the page for encoding key, made by encode on the first
    // call with that key.
    Text Encoded(const std::string& key, const Encoder& encode) const;

   private:
    LogLines lines_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, Text>> texts_;  // guarded by mutex_
  };

  // Changes of the file seen so far; the notifier counts them before it
  // tells the followers.
  uint64_t Changes() const { return changes_.load(); }
  void CountChange() { changes_.fetch_add(1); }

  // The page for key: a kept one, or what read gives (kept for the next
  // followers when it is small enough). A failed read is returned and not
  // kept.
  Result<std::shared_ptr<const Page>> Get(const Key& key,
                                          const std::function<Result<LogLines>()>& read);

  // The kept page for key; null when there is none.
  std::shared_ptr<const Page> Find(const Key& key) const;
  // Notes a size of the file at path taken after change number changes was
  // counted and after the time when.
  void SawSize(uint64_t changes, std::chrono::steady_clock::time_point when,
               const std::string& path, int64_t size);
  // The largest size noted for path and that change, 0 when none was: a
  // follower woken by the change may take it as the size it would see.
  int64_t SizeSeen(uint64_t changes, const std::string& path) const;
  // The newest size noted for path if it was taken after since: the safety
  // net of a thousand followers needs one look at the file, not a
  // thousand.
  std::optional<int64_t> SizeSince(std::chrono::steady_clock::time_point since,
                                   const std::string& path) const;

  // Whether the caller is to check the file for change number changes
  // itself: the first to ask is, and must call EndCheck when done. Later
  // callers get false while that check runs, and then whenDone once it
  // ends (on the thread that calls EndCheck): the size and page it found
  // are here to take.
  bool BeginCheck(uint64_t changes, std::function<void()> whenDone);
  void EndCheck(uint64_t changes);

  // Pages kept now (for tests).
  size_t Kept() const;

 private:
  std::atomic<uint64_t> changes_{0};
  mutable std::mutex mutex_;
  // Guarded by mutex_: oldest first.
  std::deque<std::pair<Key, std::shared_ptr<const Page>>> pages_;
  size_t keptText_ = 0;
  struct Size {
    uint64_t changes;
    std::string path;
    int64_t size;
  };
  std::vector<Size> sizes_;  // of the newest change noted; at most kMaxPages
  struct Latest {
    std::chrono::steady_clock::time_point when;
    std::string path;
    int64_t size;
  };
  std::vector<Latest> latest_;  // the newest size of each path; at most kMaxPages
  // The checks running, each with the callers waiting for it.
  std::vector<std::pair<uint64_t, std::vector<std::function<void()>>>> checks_;
};

}  // namespace tarnwick::engine
