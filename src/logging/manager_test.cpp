/*
 * Tests managers from construction to Close through the files they leave behind. Most tests build
 * a manager in a temporary folder, give it a fixed clock so that whole lines can be compared, log
 * through its loggers and read the file back. The rotation tests count bytes to place the limit
 * exactly; the zone test keeps the system clock, and the last one lets several threads write at
 * once.
 */
#include "logging/manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <thread>

#include "testing/logging_test_util.h"

namespace tarnwick::logging {
namespace {

using tarnwick::testing::TempDir;
using testing_util::FixedTime;
using testing_util::ReadFile;
using testing_util::SplitLines;
using testing_util::WriteFile;

// The service log's categories, as the start-up sequence builds them.
std::vector<Category> ServiceCategories() {
  // "Tarnwick", with 8 characters, is the longest name and so sets the width of the name column
  // for all seven.
  return {{"tarnwick", "Tarnwick", kDebug}, {"-", "-", kDebug},
          {"admin", "Admin", kDebug},       {"db", "DB", kDebug},
          {"remote", "Remote", kDebug},     {"stdout", "StdOut", kDebug},
          {"stdlog", "StdLog", kDebug}};
}

class ManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> Make(std::vector<Category> categories,
                                const std::string& name = "tarnwick.log") {
    auto made = Manager::NewFile(dir.Join(name), std::move(categories));
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(made) << made.error().Message();
    if (!made) return nullptr;
    (*made)->SetClockForTesting(FixedTime);
    return std::move(*made);
  }
  std::string Log(const std::string& name = "tarnwick.log") { return ReadFile(dir.Join(name)); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir.Join(name)); }

  TempDir dir;
};

TEST_F(ManagerTest, CategoryErrors) {
  struct Case {
    const char* name;
    std::vector<Category> categories;
    std::string want;
  } cases[] = {
      {"empty id", {{"", "Alpha", kDebug}}, "missing id in log category: Alpha"},
      {"blank id",
       {{"a", "A", kDebug}, {" \t", "Beta", kDebug}},
       "missing id in log category: Beta"},
      {"empty name", {{"a", "", kDebug}}, "missing name in log category: a"},
      {"blank name", {{"b", "  ", kInfo}}, "missing name in log category: b"},
      {"first failure wins",
       {{"c", " ", kDebug}, {"", "D", kDebug}},
       "missing name in log category: c"},
  };
  // The checks run category by category, id before name. In the last row the blank name of the
  // first category is therefore reported, although the second one has an empty id.
  for (const auto& c : cases) {
    auto made = Manager::NewFile(dir.Join("x/tarnwick.log"), c.categories);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().Message(), c.want) << c.name;
  }
}

TEST_F(ManagerTest, PrefixesPadToTheLongestName) {
  // The longest name has 5 characters, so "B" is followed by 4 blanks inside the brackets.
  auto manager = Make({{"a", "Alpha", kDebug}, {"b", "B", kDebug}});
  EXPECT_EQ(manager->ForCategory("a")->Prefix(), "[Alpha] ");
  EXPECT_EQ(manager->ForCategory("b")->Prefix(), "[B    ] ");

  auto service = Make(ServiceCategories());
  struct Case {
    std::string id, prefix;
  } cases[] = {{"tarnwick", "[Tarnwick] "}, {"-", "[-       ] "},      {"admin", "[Admin   ] "},
               {"db", "[DB      ] "},       {"remote", "[Remote  ] "}, {"stdout", "[StdOut  ] "},
               {"stdlog", "[StdLog  ] "}};
  for (const auto& c : cases) {
    Logger* logger = service->ForCategory(c.id);
    ASSERT_NE(logger, nullptr) << c.id;
    EXPECT_EQ(logger->Prefix(), c.prefix) << c.id;
    EXPECT_EQ(logger->GetCategory().id, c.id);
  }
  EXPECT_EQ(service->ForCategory("missing"), nullptr);
  EXPECT_EQ(service->Loggers().size(), 7u);
}

TEST_F(ManagerTest, LaterCategoryWithSameIdReplacesEarlier) {
  // The two entries differ in name and level, so the checks below show that the whole logger was
  // replaced and not just one of its fields.
  auto manager = Make({{"a", "First", kDebug}, {"a", "Second", kWarn}});
  ASSERT_EQ(manager->Loggers().size(), 1u);
  EXPECT_EQ(manager->ForCategory("a")->GetCategory().name, "Second");
  EXPECT_EQ(manager->ForCategory("a")->GetLevel(), kWarn);
}

TEST_F(ManagerTest, ConstructionAndSilentLoggersTouchNoFile) {
  auto manager = Make(ServiceCategories(), "logs/tarnwick.log");
  // The categories start at kDebug, so it is this call alone that silences the loggers.
  manager->SetLevel(kOff);
  EXPECT_EQ(manager->GetLevel(), kOff);
  for (const auto& [id, logger] : manager->Loggers()) {
    EXPECT_EQ(logger->GetLevel(), kOff) << id;
    logger->Debug("d");
    logger->Info("i");
    logger->Warn("w");
    logger->Error("e");
    logger->Errorf("e %d", 1);
  }
  // Closing a file that was not opened succeeds and does not create it.
  ASSERT_TRUE(manager->Close());
  EXPECT_FALSE(Exists("logs")) << "no line passed, so no folder and no file";
}

TEST_F(ManagerTest, OpenFileCreatesAnEmptyLogThatLinesThenFollow) {
  auto manager = Make({{"tarnwick", "Tarnwick", kDebug}}, "logs/user.log");
  ASSERT_TRUE(manager->OpenFile());
  EXPECT_TRUE(Exists("logs/user.log"));
  EXPECT_EQ(Log("logs/user.log"), "");
  // The file is already open, so the call returns before it reaches the file system.
  ASSERT_TRUE(manager->OpenFile());  // a second time changes nothing
  manager->ForCategory("tarnwick")->Info("first");
  ASSERT_TRUE(manager->Close());
  EXPECT_NE(Log("logs/user.log").find("first"), std::string::npos);
  // Once closed, the manager refuses to open the file again, just as it refuses lines.
  EXPECT_FALSE(manager->OpenFile());
}

TEST_F(ManagerTest, LevelTests) {
  auto manager = Make({{"a", "A", kWarn}, {"b", "B", kDebug}});
  manager->WithNanos(false);
  Logger* a = manager->ForCategory("a");
  Logger* b = manager->ForCategory("b");
  a->Debug("a debug");
  a->Info("a info");
  a->Warn("a warn");
  a->Errorf("a %s", "error");
  b->Debugf("b %s", "debug");
  // From here "b warn" is dropped, though b began at kDebug. The later b->SetLevel(kInfo) lowers b
  // alone, which lets "b info" through while the manager's own level stays at kError.
  manager->SetLevel(kError);  // overrides both categories' levels
  EXPECT_EQ(a->GetLevel(), kError);
  EXPECT_EQ(b->GetLevel(), kError);
  b->Warn("b warn");
  b->Error("b error");
  b->SetLevel(kInfo);
  b->Info("b info");
  // The manager is still open here. Lines go straight to the system with write, without a buffer
  // in the process, so they can be read back at once.
  EXPECT_EQ(Log(),
            "WARN  2023-02-20 07:44:36 [A] a warn\n"
            "ERROR 2023-02-20 07:44:36 [A] a error\n"
            "DEBUG 2023-02-20 07:44:36 [B] b debug\n"
            "ERROR 2023-02-20 07:44:36 [B] b error\n"
            "INFO  2023-02-20 07:44:36 [B] b info\n");
}

TEST_F(ManagerTest, ServiceAndUserLogLines) {
  auto service = Make(ServiceCategories());
  service->WithTimeZone(true);
  service->ForCategory("admin")->Infof("Listening on %s:%d", "0.0.0.0", 1714);
  // The six digits are there by default, while the offset needs the WithTimeZone call above.
  EXPECT_EQ(Log(), "INFO  2023-02-20 07:44:36.123456+01:00 [Admin   ] Listening on 0.0.0.0:1714\n");

  auto user = Make({{"tarnwick", "Tarnwick", kDebug}}, "user.log");
  user->WithNanos(false);
  // The first pair of brackets in the line is the prefix; the second belongs to the message's own
  // format.
  user->ForCategory("tarnwick")->Warnf("[%s] %v", "127.0.0.1", Error("Could not open x"));
  // An empty message still gives a line, which ends in the blank that closes the prefix.
  user->ForCategory("tarnwick")->Debug("");
  EXPECT_EQ(Log("user.log"),
            "WARN  2023-02-20 07:44:36 [Tarnwick] [127.0.0.1] Could not open x\n"
            "DEBUG 2023-02-20 07:44:36 [Tarnwick] \n");
}

TEST_F(ManagerTest, UnformattedOperationsSpaceOnlyBetweenNonTexts) {
  // A blank appears only where both neighbours are non-texts. In "x", 1, 2, "y", true that holds
  // for 1 and 2 alone, giving "x1 2ytrue"; an error value counts as a non-text, hence "s3 boom".
  struct Case {
    std::function<void(Logger&)> log;
    std::string want;
  } cases[] = {
      {[](Logger& l) { l.Info("a", "b"); }, "ab"},
      {[](Logger& l) { l.Info(1, 2); }, "1 2"},
      {[](Logger& l) { l.Info("port ", 1714, " open"); }, "port 1714 open"},
      {[](Logger& l) { l.Info("x", 1, 2, "y", true); }, "x1 2ytrue"},
      {[](Logger& l) { l.Info(std::string("s"), 3, Error("boom")); }, "s3 boom"},
      {[](Logger& l) { l.Info(); }, ""},
  };
  // The lambdas have no printable name, so a failure is identified by its row number.
  int row = 0;
  for (const auto& c : cases) {
    // A folder per row leaves exactly one line in each file, so the whole content can be compared.
    TempDir rowDir;
    auto made = Manager::NewFile(rowDir.Join("t.log"), {{"a", "A", kDebug}});
    ASSERT_TRUE(made);
    (*made)->SetClockForTesting(FixedTime);
    (*made)->WithNanos(false);
    c.log(*(*made)->ForCategory("a"));
    EXPECT_EQ(ReadFile(rowDir.Join("t.log")), "INFO  2023-02-20 07:44:36 [A] " + c.want + "\n")
        << "row " << row;
    ++row;
  }
}

TEST_F(ManagerTest, LineAfterPassingTheLimitRotates) {
  constexpr int64_t kLimit = 1000;
  // The file exists before the manager does, with 994 bytes. The count must start from that size,
  // or the second line below would not rotate.
  WriteFile(dir.Join("tarnwick.log"), std::string(kLimit - 6, 'o'));
  auto manager = Make({{"a", "A", kDebug}});
  manager->SetMaxFileSize(kLimit);
  manager->WithNanos(false);
  // "INFO  " + 19 time + " " + "[A] " = 30 bytes, + message + "\n".
  std::string message(100 - 31, 'm');
  // The line has 30 + 69 + 1 = 100 bytes. It finds 994, which is not above 1000, and so brings the
  // file to 1094 without rotating.
  manager->ForCategory("a")->Info(message);
  EXPECT_EQ(std::filesystem::file_size(dir.Join("tarnwick.log")), uint64_t{kLimit + 94});
  EXPECT_FALSE(Exists("tarnwick.1.log"));

  // This line finds 1094 bytes, so the old file moves to copy 1 whole and the new one holds this
  // line alone.
  manager->ForCategory("a")->Info("next");
  EXPECT_EQ(std::filesystem::file_size(dir.Join("tarnwick.1.log")), uint64_t{kLimit + 94});
  EXPECT_EQ(Log(), "INFO  2023-02-20 07:44:36 [A] next\n");
}

TEST_F(ManagerTest, FileExactlyAtTheLimitDoesNotRotate) {
  WriteFile(dir.Join("tarnwick.log"), std::string(50, 'o'));
  auto manager = Make({{"a", "A", kDebug}});
  manager->SetMaxFileSize(50);
  // The file holds 50 bytes when the line arrives, and 50 > 50 is false; a test with >= would
  // rotate here.
  manager->ForCategory("a")->Info("x");
  EXPECT_FALSE(Exists("tarnwick.1.log"));
}

// The rows cover a name with an extension, one without, and one without in a dotted folder, where
// the dot must not be taken for the start of an extension.
TEST_F(ManagerTest, FiveRotationsKeepFourCopies) {
  struct Case {
    std::string path;
    std::vector<std::string> copies;  // newest first
  } cases[] = {
      {"tarnwick.log", {"tarnwick.1.log", "tarnwick.2.log", "tarnwick.3.log", "tarnwick.4.log"}},
      {"tarnwick", {"tarnwick.1", "tarnwick.2", "tarnwick.3", "tarnwick.4"}},
      {"logs.d/service",
       {"logs.d/service.1", "logs.d/service.2", "logs.d/service.3", "logs.d/service.4"}},
  };
  for (const auto& c : cases) {
    TempDir rowDir;
    auto made = Manager::NewFile(rowDir.Join(c.path), {{"a", "A", kDebug}});
    ASSERT_TRUE(made);
    Manager& manager = **made;
    manager.SetMaxFileSize(1);  // every line after the first rotates
    for (int i = 1; i <= 6; ++i) manager.ForCategory("a")->Infof("line %d", i);
    ASSERT_TRUE(manager.Close());

    // Returns the message after the prefix when the file holds exactly one line, and otherwise the
    // line count, so that a wrong file explains itself in the failure output.
    auto lastLine = [&](const std::string& path) {
      auto lines = SplitLines(ReadFile(rowDir.Join(path)));
      return lines.size() == 1 ? lines[0].substr(lines[0].find("] ") + 2)
                               : "lines: " + std::to_string(lines.size());
    };
    EXPECT_EQ(lastLine(c.path), "line 6") << c.path;
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(lastLine(c.copies[n]), "line " + std::to_string(5 - n)) << c.copies[n];
    size_t files = 0;
    // Counting all the files also catches a stray copy, such as a number 5, that the checks by
    // name would miss.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rowDir.Path())) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 5u) << c.path << ": line 1 (the fifth rotation's copy 4) is gone";
  }
}

TEST_F(ManagerTest, UnwritableFolderLosesTheLineAndRecovers) {
  // A regular file where the folder should be fails even when tests run as root.
  WriteFile(dir.Join("blocker"), "x");
  auto manager = Make({{"a", "A", kDebug}}, "blocker/logs/tarnwick.log");
  manager->WithNanos(false);
  manager->ForCategory("a")->Info("lost");  // must not crash or throw
  // Logger calls discard the result, so Output is called directly to see the error.
  auto result = manager->Output(kError, "[A] ", "also lost");
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().Message(),
      "error opening file: open " + dir.Join("blocker/logs/tarnwick.log") + ": Not a directory");

  // The failed open left no file open, so the next line tries again, and this time the missing
  // folders can be created.
  std::filesystem::remove(dir.Join("blocker"));
  manager->ForCategory("a")->Info("kept");
  EXPECT_EQ(Log("blocker/logs/tarnwick.log"), "INFO  2023-02-20 07:44:36 [A] kept\n");
}

TEST_F(ManagerTest, LinesAfterCloseAreLost) {
  auto manager = Make({{"a", "A", kDebug}});
  manager->WithNanos(false);
  manager->ForCategory("a")->Info("before");
  ASSERT_TRUE(manager->Close());
  manager->ForCategory("a")->Info("after");
  // The closed state is tested before the file is opened, so a late line cannot bring the log
  // back.
  EXPECT_FALSE(manager->Output(kInfo, "", "after"));
  EXPECT_TRUE(manager->Close()) << "a second Close does nothing";
  EXPECT_EQ(Log(), "INFO  2023-02-20 07:44:36 [A] before\n");
}

// The managers are built without Make, which would install the fixed clock; the default clock has
// to supply the offset.
TEST_F(ManagerTest, SystemClockFollowsTheZone) {
  struct Case {
    const char* tz;
    // POSIX TZ strings count the offset west of Greenwich as positive, so "+5:30" means local time
    // is behind UTC and the log shows "-05:30".
    std::string offset;
  } cases[] = {{"UTC0", "+00:00"}, {"XST+5:30", "-05:30"}, {"YST-5:45", "+05:45"}};
  const char* saved = getenv("TZ");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  std::string savedTz = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // localtime_r is not required to look at TZ again by itself, so the change is made known here.
    tzset();
    TempDir rowDir;
    auto made = Manager::NewFile(rowDir.Join("t.log"), {{"a", "A", kDebug}});
    ASSERT_TRUE(made);
    (*made)->WithTimeZone(true);
    (*made)->ForCategory("a")->Info("m");
    std::string line = ReadFile(rowDir.Join("t.log"));
    // "INFO  YYYY-MM-DD HH:MM:SS.ffffff+hh:mm [A] m\n"
    ASSERT_EQ(line.size(), 6u + 26 + 6 + 1 + 4 + 2) << c.tz << ": " << line;
    // The offset begins after the 6 bytes of the level and the 26 of the time, at index 32. By the
    // same count index 10 follows the year and index 25 follows the seconds.
    EXPECT_EQ(line.substr(32, 6), c.offset) << c.tz << ": " << line;
    EXPECT_EQ(line[10], '-');
    EXPECT_EQ(line[25], '.');
  }
  // TZ belongs to the whole process, so later tests would inherit the last row's zone. A variable
  // that was unset is removed again, not left empty.
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(ManagerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 500;
  struct Case {
    const char* name;
    // A line takes about 250 bytes, so all 2000 come to roughly 500 KB: far below the default
    // limit, but enough for some thirty rotations at 16 KiB.
    int64_t maxFileSize;
  } cases[] = {{"one file", Manager::kDefaultMaxFileSize}, {"rotating", 16 * 1024}};
  for (const auto& c : cases) {
    TempDir rowDir;
    auto made = Manager::NewFile(rowDir.Join("t.log"), {{"a", "A", kDebug}, {"b", "Bee", kDebug}});
    ASSERT_TRUE(made);
    Manager& manager = **made;
    manager.SetMaxFileSize(c.maxFileSize);
    // Long messages make a torn write likely to show.
    std::string filler(200, 'z');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Even and odd threads use different loggers, so the only lock that can keep their lines
        // apart is the manager's.
        Logger* logger = manager.ForCategory(t % 2 == 0 ? "a" : "b");
        for (int i = 0; i < kLinesPerThread; ++i) logger->Infof("t%d i%d %s end", t, i, filler);
      });
    }
    // All writers must be done before Close, since a line that arrives later is lost and would
    // spoil the count.
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(manager.Close());

    std::set<std::string> seen;
    std::vector<std::string> files = {"t.log", "t.1.log", "t.2.log", "t.3.log", "t.4.log"};
    for (const auto& file : files) {
      std::string content = ReadFile(rowDir.Join(file));
      if (!content.empty()) {
        EXPECT_EQ(content.back(), '\n') << c.name << " " << file;
      }
      for (const auto& line : SplitLines(content)) {
        // "INFO  " + 26 time + " " + prefix "[A  ] " or "[Bee] " + message
        ASSERT_GE(line.size(), 39u) << c.name << ": " << line;
        EXPECT_EQ(line.substr(0, 6), "INFO  ") << c.name << ": " << line;
        // 39 is 6 for the level, 26 for the time, 1 blank and 6 for the prefix, which has the same
        // width for both loggers.
        std::string message = line.substr(39);
        // The last 204 characters are the 200 of the filler and " end"; a line cut short or mixed
        // with another would not end this way.
        EXPECT_EQ(message.substr(message.size() - 204), filler + " end") << c.name << ": " << line;
        // The key is the thread and line number: searching from index 4 skips the blank after "t0"
        // and finds the one after the line number, giving "t0 i12". A second insert of the same
        // key means a line was written twice.
        EXPECT_TRUE(seen.insert(message.substr(0, message.find(' ', 4))).second)
            << c.name << " duplicate: " << line;
      }
    }
    if (c.maxFileSize == Manager::kDefaultMaxFileSize) {
      // Together with the duplicate check, a set of 2000 keys shows that no line was lost.
      EXPECT_EQ(seen.size(), size_t{kThreads * kLinesPerThread}) << c.name;
    } else {
      // Rotation drops the oldest lines for good, so the exact number left depends on where the
      // files were cut. Copy 4 exists only after at least four rotations.
      EXPECT_GT(seen.size(), 0u);
      EXPECT_TRUE(std::filesystem::exists(rowDir.Join("t.4.log"))) << "rotations happened";
    }
  }
}

}  // namespace
}  // namespace tarnwick::logging
