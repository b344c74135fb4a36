/*
 * Keeps recently read pages, noted file sizes and running checks behind one mutex, so that many
 * followers can use the work of one. The follower whose BeginCheck gives true notes the size with
 * SawSize and reads through Get, and only then calls EndCheck, which wakes the waiting ones to
 * pick up both. Reads and wake-up calls run without the lock. Each page guards its encodings with
 * a mutex of its own, so encoding one does not hold up the others.
 */
#include "engine/shared_pages.h"

#include <algorithm>

namespace tarnwick::engine {

namespace {

// Used both when a page is added and when it is dropped. Pages are const, so both counts agree and
// keptText_ stays exact.
size_t TextBytes(const LogLines& lines) {
  size_t bytes = 0;
  for (const LogLine& line : lines.Lines) bytes += line.Value.size();
  return bytes;
}

}  // namespace

// encode must not ask the same page for a text, as the mutex is not recursive.
SharedPages::Text SharedPages::Page::Encoded(const std::string& key, const Encoder& encode) const {
  // Held while encoding: the followers that want the same text wait for it
  // instead of making it again.
  std::lock_guard lock(mutex_);
  for (const auto& [have, text] : texts_) {
    if (have == key) return text;
  }
  auto text = std::make_shared<const std::string>(encode(lines_));
  texts_.emplace_back(key, text);
  return text;
}

Result<std::shared_ptr<const SharedPages::Page>> SharedPages::Get(
    const Key& key, const std::function<Result<LogLines>()>& read) {
  if (auto kept = Find(key)) return kept;
  // Read unlocked: followers after other pages of the file do not wait.
  // Followers that miss the same page at the same moment each read it; the
  // first one kept is the one shared after.
  Result<LogLines> lines = read();
  if (!lines) return Fail(lines.error());
  // Measured before the lines are moved into the page.
  const size_t bytes = TextBytes(*lines);
  auto page = std::make_shared<const Page>(std::move(*lines));
  std::lock_guard lock(mutex_);
  // Another follower may have kept this page during the read. Handing out that one avoids a
  // duplicate key and shares its encodings.
  for (const auto& [have, kept] : pages_) {
    if (have == key) return kept;
  }
  // Pages of older changes are asked for no more; a page of an older change
  // than those kept is not kept either.
  if (!pages_.empty() && pages_.back().first.changes > key.changes) return page;
  // Takes the text off the total before the page is gone; pages_ must not be empty.
  auto forget = [&] {
    keptText_ -= TextBytes(pages_.front().second->Lines());
    pages_.pop_front();
  };
  while (!pages_.empty() && pages_.front().first.changes < key.changes) forget();
  // Without this, a page over 1048576 bytes would push out all the others and still not fit.
  if (bytes > kMaxKeptText) return page;
  // Drops the oldest until both limits hold: with 900000 bytes kept, a page of 200000 would make
  // 1100000, so at least one has to go.
  while (!pages_.empty() && (pages_.size() >= kMaxPages || keptText_ + bytes > kMaxKeptText))
    forget();
  pages_.emplace_back(key, page);
  keptText_ += bytes;
  return page;
}

// The caller shares ownership, so the page stays valid after it is dropped here.
std::shared_ptr<const SharedPages::Page> SharedPages::Find(const Key& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [have, page] : pages_) {
    if (have == key) return page;
  }
  return nullptr;
}

void SharedPages::SawSize(uint64_t changes, std::chrono::steady_clock::time_point when,
                          const std::string& path, int64_t size) {
  std::lock_guard lock(mutex_);
  auto latest =
      std::find_if(latest_.begin(), latest_.end(), [&](const Latest& l) { return l.path == path; });
  if (latest == latest_.end() && latest_.size() < kMaxPages)
    latest = latest_.insert(latest_.end(), {when, path, size});
  // Notes can arrive out of order; one taken earlier than the kept one is ignored.
  if (latest != latest_.end() && latest->when <= when) *latest = Latest{when, path, size};
  // sizes_ holds a single change: a newer one clears it and an older one is dropped. latest_ is
  // already updated by then, as it goes by time alone.
  if (!sizes_.empty() && sizes_.front().changes != changes) {
    if (sizes_.front().changes > changes) return;
    sizes_.clear();
  }
  for (Size& seen : sizes_) {
    if (seen.path == path) {
      // Within one change the size only grows: 100 followed by 80 stays 100.
      seen.size = std::max(seen.size, size);
      return;
    }
  }
  if (sizes_.size() < kMaxPages) sizes_.push_back(Size{changes, path, size});
}

int64_t SharedPages::SizeSeen(uint64_t changes, const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const Size& seen : sizes_) {
    if (seen.changes == changes && seen.path == path) return seen.size;
  }
  return 0;
}

// When this gives true, whenDone is discarded and never called; the caller does the check itself.
bool SharedPages::BeginCheck(uint64_t changes, std::function<void()> whenDone) {
  std::lock_guard lock(mutex_);
  for (auto& [running, waiting] : checks_) {
    if (running == changes) {
      waiting.push_back(std::move(whenDone));
      return false;
    }
  }
  checks_.emplace_back(changes, std::vector<std::function<void()>>{});
  return true;
}

// The callbacks are moved out and run after the lock is released, because one that calls Find or
// SizeSeen would otherwise block on mutex_ forever. A change with no running check is ignored.
void SharedPages::EndCheck(uint64_t changes) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto check = checks_.begin(); check != checks_.end(); ++check) {
      if (check->first == changes) {
        waiting = std::move(check->second);
        checks_.erase(check);
        break;
      }
    }
  }
  for (auto& done : waiting) done();
}

// Gives nullopt rather than 0 when nothing recent is noted, so an empty file can be told apart.
std::optional<int64_t> SharedPages::SizeSince(std::chrono::steady_clock::time_point since,
                                              const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const Latest& latest : latest_) {
    if (latest.path == path && latest.when >= since) return latest.size;
  }
  return std::nullopt;
}

size_t SharedPages::Kept() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace tarnwick::engine
