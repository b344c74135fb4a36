#include "engine/shared_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/local_virtual_file.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {
namespace {

// Pages of a real file, read the way a follower reads them; reads counts
// the reads that happened.
class SharedPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
    path_ = dir_.Write("log", text);
  }

  Result<std::shared_ptr<const SharedPages::Page>> get(const SharedPages::Key& key) {
    return pages_->Get(key, [&]() -> Result<LogLines> {
      ++reads_;
      LocalVirtualFile file(path_);
      PageReader handler(file, {.action = key.action,
                                .from = key.from,
                                .lineCount = key.lineCount,
                                .forceLineCount = false});
      return handler.GetLines();
    });
  }
  SharedPages::Key key() const { return SharedPages::Key{0, 0, 0, 5, Action::kForward, path_}; }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<SharedPages> pages_ = std::make_unique<SharedPages>();
  int reads_ = 0;
};

// A second question is answered from the kept page only when it asks what
// the first asked, at the same size, change and path.
TEST_F(SharedPagesTest, SameQuestionIsReadOnce) {
  struct Case {
    const char* name;
    void (*change)(SharedPages::Key&);
    bool shared;
  };
  const Case cases[] = {
      {"same", [](SharedPages::Key&) {}, true},
      {"another offset", [](SharedPages::Key& k) { k.from = 7; }, false},
      {"another line count", [](SharedPages::Key& k) { k.lineCount = 3; }, false},
      {"another size", [](SharedPages::Key& k) { k.size = 1; }, false},
      {"another path", [](SharedPages::Key& k) { k.path += ".1"; }, false},
      {"another action", [](SharedPages::Key& k) { k.action = Action::kEnd; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_ = std::make_unique<SharedPages>();
    reads_ = 0;
    SharedPages::Key first = key();
    SharedPages::Key second = first;
    c.change(second);
    auto a = get(first);
    auto b = get(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reads_, c.shared ? 1 : 2);
    EXPECT_EQ(a->get() == b->get(), c.shared);
  }
}

// The end page does not depend on the offset asked.
TEST_F(SharedPagesTest, EndPageIgnoresTheOffset) {
  SharedPages::Key first = key();
  first.action = Action::kEnd;
  SharedPages::Key second = first;
  second.from = 100;
  auto a = get(first);
  auto b = get(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reads_, 1);
  ASSERT_EQ((*a)->Lines().Lines.size(), 5u);
  EXPECT_EQ((*a)->Lines().Lines.back().Value, "line 20");
}

// A change makes the older pages useless: they go, and a late question
// about an older change is answered but not kept.
TEST_F(SharedPagesTest, NewerChangeLetsOlderPagesGo) {
  SharedPages::Key old = key();
  SharedPages::Key newer = key();
  newer.changes = 1;
  ASSERT_TRUE(get(old));
  ASSERT_TRUE(get(newer));
  EXPECT_EQ(pages_->Kept(), 1u);
  ASSERT_TRUE(get(old));
  EXPECT_EQ(pages_->Kept(), 1u);
  EXPECT_EQ(reads_, 3);
  ASSERT_TRUE(get(newer));
  EXPECT_EQ(reads_, 3);
}

// The size a follower saw after a change serves the others woken by the
// same change; a newer change forgets it, and a late note of an older
// change is dropped.
TEST_F(SharedPagesTest, SizeSeenBelongsToOneChange) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  pages_->SawSize(1, t0, path_, 40);
  pages_->SawSize(1, t0, path_, 30);
  EXPECT_EQ(pages_->SizeSeen(1, path_), 40);
  EXPECT_EQ(pages_->SizeSeen(1, path_ + ".1"), 0);
  EXPECT_EQ(pages_->SizeSeen(0, path_), 0);
  pages_->SawSize(2, t0, path_, 50);
  pages_->SawSize(1, t0, path_, 60);
  EXPECT_EQ(pages_->SizeSeen(1, path_), 0);
  EXPECT_EQ(pages_->SizeSeen(2, path_), 50);
}

// The newest size of a path serves whoever began waiting before it was
// taken, and nobody who began after.
TEST_F(SharedPagesTest, SizeSinceIsTheNewestTakenAfterTheWaitBegan) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(10);
  const auto later = t0 + std::chrono::seconds(1);
  EXPECT_FALSE(pages_->SizeSince(t0, path_));
  pages_->SawSize(0, later, path_, 70);
  pages_->SawSize(0, t0, path_, 60);  // taken earlier, noted late
  EXPECT_EQ(pages_->SizeSince(t0, path_), 70);
  EXPECT_EQ(pages_->SizeSince(later, path_), 70);
  EXPECT_FALSE(pages_->SizeSince(later + std::chrono::seconds(1), path_));
  EXPECT_FALSE(pages_->SizeSince(t0, path_ + ".1"));
}

// Many places at once keep at most kMaxPages; a page with more line text
// than kMaxKeptText is read for its follower and not kept.
TEST_F(SharedPagesTest, KeptPagesAreBounded) {
  for (int from = 0; from < static_cast<int>(SharedPages::kMaxPages) + 4; ++from) {
    SharedPages::Key k = key();
    k.from = from;
    ASSERT_TRUE(get(k));
  }
  EXPECT_EQ(pages_->Kept(), SharedPages::kMaxPages);

  pages_ = std::make_unique<SharedPages>();
  // Two lines of more than half of kMaxKeptText each.
  const std::string longLine(SharedPages::kMaxKeptText / 2 + 1, 'x');
  path_ = dir_.Write("long", longLine + "\n" + longLine + "\n");
  SharedPages::Key k = key();
  auto page = get(k);
  ASSERT_TRUE(page);
  ASSERT_EQ((*page)->Lines().Lines.size(), 2u);
  EXPECT_EQ(pages_->Kept(), 0u);
}

// A failed read is returned and not kept: the next follower tries again.
TEST_F(SharedPagesTest, FailedReadIsNotKept) {
  path_ = (std::filesystem::path(dir_.Path()) / "absent").string();
  EXPECT_FALSE(get(key()));
  EXPECT_FALSE(get(key()));
  EXPECT_EQ(reads_, 2);
  EXPECT_EQ(pages_->Kept(), 0u);
}

// One check per change: the first caller leads, the others are called
// back once when it ends; another change has a check of its own, and a
// change whose check ended is led again.
TEST_F(SharedPagesTest, OneCheckPerChangeAndTheOthersWait) {
  int called = 0;
  auto waiter = [&] { ++called; };
  EXPECT_TRUE(pages_->BeginCheck(1, waiter));
  EXPECT_FALSE(pages_->BeginCheck(1, waiter));
  EXPECT_FALSE(pages_->BeginCheck(1, waiter));
  EXPECT_TRUE(pages_->BeginCheck(2, waiter));
  pages_->EndCheck(1);
  EXPECT_EQ(called, 2);
  pages_->EndCheck(1);
  EXPECT_EQ(called, 2);
  EXPECT_TRUE(pages_->BeginCheck(1, waiter));
  pages_->EndCheck(1);
  pages_->EndCheck(2);
  EXPECT_EQ(called, 2);
}

// A page's text is made once per encoding key and shared by all who ask.
TEST_F(SharedPagesTest, EachEncodingIsMadeOnce) {
  auto page = get(key());
  ASSERT_TRUE(page);
  int encodes = 0;
  auto joined = [&](const LogLines& lines) {
    ++encodes;
    std::string text;
    for (const LogLine& line : lines.Lines) text += line.Value + ";";
    return text;
  };
  SharedPages::Text a = (*page)->Encoded("plain", joined);
  SharedPages::Text b = (*page)->Encoded("plain", joined);
  SharedPages::Text c = (*page)->Encoded("other", joined);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(*a, "line 1;line 2;line 3;line 4;line 5;");
  EXPECT_EQ(encodes, 2);
}

}  // namespace
}  // namespace tarnwick::engine
