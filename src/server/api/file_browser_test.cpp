/*
 * Exercises the folder picker's listings against real files, without going through HTTP. The
 * fixture builds a small tree and a log, then asks a FileBrowser for single folders, whole answers
 * and chains of folders, comparing names, flags and logged warnings. Tests of chains follow the
 * answer's nested entries from "/" by name, so they check what a client could reach and not only
 * what one call returned. Path joining, request parsing and JSON output are checked from tables
 * without the fixture. The last tests build folders larger than the cap to pin down which entries
 * survive the cut.
 */
#include "server/api/file_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "logging/manager.h"
#include "server/http/replies.h"
#include "testing/temp_dir.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// A tree with every kind of entry the picker meets:
//   Beta/ alpha/{inner.log} .hidden-dir/ Zed.log apple.txt .env
//   link-to-file -> apple.txt, link-to-dir -> alpha, dangling -> missing,
//   fifo (a FIFO), sock (a unix socket)
// and a service log that receives the listing warnings.
class FileBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Join("tree");
    // create_directory makes one level only, so "tree" has to come before the folders inside it.
    for (const char* folder : {"tree", "tree/Beta", "tree/alpha", "tree/.hidden-dir"}) {
      fs::create_directory(dir_.Join(folder));
    }
    for (const char* file :
         {"tree/alpha/inner.log", "tree/Zed.log", "tree/apple.txt", "tree/.env"}) {
      WriteFile(dir_.Join(file), "x\n");
    }
    // A link stores its target as text, resolved against the link's own folder, so these relative
    // targets point inside the tree. Nothing named "missing" is ever created at that level, which
    // is what makes "dangling" a link whose target cannot be examined.
    fs::create_symlink("apple.txt", root_ + "/link-to-file");
    fs::create_directory_symlink("alpha", root_ + "/link-to-dir");
    fs::create_symlink("missing", root_ + "/dangling");
    ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    // Binding a unix socket to a path creates the entry in the folder. Closing the descriptor does
    // not remove that entry, so the listing still meets a socket after SetUp.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = root_ + "/sock";
    // Strictly less, because the copy below writes no terminator: the zeroed address must keep at
    // least one byte after the path.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(sock);

    // "Admin" is the text the log lines carry in brackets, which the warning test searches for;
    // "admin" is the key Browser() looks the logger up by.
    auto manager =
        logging::Manager::NewFile(dir_.Join("tarnwick.log"), {{"admin", "Admin", logging::kDebug}});
    // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences a null
    // log_.
    ASSERT_TRUE(manager);
    log_ = std::move(*manager);
  }

  // The browser only borrows the logger that log_ provides, so it must not be used after the
  // fixture is gone.
  FileBrowser Browser(std::string defaultFolder = "",
                      size_t maxEntries = FileBrowser::kMaxFolderEntries) {
    return FileBrowser(log_->ForCategory("admin"), std::move(defaultFolder), maxEntries);
  }
  std::string ServiceLog() { return ReadFile(dir_.Join("tarnwick.log")); }

  // Members are destroyed in reverse order: log_ goes before dir_, the folder its log file lies
  // in.
  TempDir dir_;
  std::string root_;
  std::unique_ptr<logging::Manager> log_;
};

std::vector<std::string> Names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const FileEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// The entry the absolute path leads to below the root entry "/", or null
// when the tree does not reach it.
const FileEntry* Walk(const std::vector<FileEntry>& tree, const std::string& path) {
  if (tree.size() != 1 || tree[0].name != "/") return nullptr;
  const FileEntry* at = &tree[0];
  // For "/a/b" the parts are "a" and "b"; for "/" there are none and the root entry itself is
  // returned. A trailing slash would add an empty last part that matches no entry, so callers pass
  // paths without one.
  for (const fs::path& part : fs::path(path).relative_path()) {
    // Null files means not listed, which ends the walk; a listed but empty folder ends it one step
    // later, when the name is not found.
    if (!at->files) return nullptr;
    auto found = std::ranges::find_if(*at->files,
                                      [&](const FileEntry& e) { return e.name == part.string(); });
    if (found == at->files->end()) return nullptr;
    // Points into the caller's tree, so the answer must stay alive and unchanged while the result
    // is used.
    at = &*found;
  }
  return at;
}

TEST_F(FileBrowserTest, ListsFoldersFirstInCaseOrderAndLeavesOutSpecialFiles) {
  struct Want {
    const char* name;
    bool dir;
    bool symbolicLink;
    bool hidden;
  };
  // Nine rows for the eleven entries of the tree: fifo and sock are absent. "alpha" precedes
  // "Beta" only because case is folded, as the byte "B" is smaller than "a". link-to-dir sorts
  // among the folders through its target, while dangling counts as a file.
  const Want wants[] = {
      {".hidden-dir", true, false, true}, {"alpha", true, false, false},
      {"Beta", true, false, false},       {"link-to-dir", true, true, false},
      {".env", false, false, true},       {"apple.txt", false, false, false},
      {"dangling", false, true, false},   {"link-to-file", false, true, false},
      {"Zed.log", false, false, false},
  };
  auto listing = Browser().listFolder(root_);
  ASSERT_TRUE(listing) << listing.error().Message();
  EXPECT_FALSE(listing->truncated);
  // Fatal, since the loop below indexes the entries by the row number of wants.
  ASSERT_EQ(listing->entries.size(), std::size(wants))
      << ::testing::PrintToString(Names(listing->entries));
  for (size_t i = 0; i < std::size(wants); ++i) {
    const FileEntry& got = listing->entries[i];
    const Want& want = wants[i];
    EXPECT_EQ(got.name, want.name) << "row " << i;
    EXPECT_EQ(got.dir, want.dir) << want.name;
    EXPECT_EQ(got.symbolicLink, want.symbolicLink) << want.name;
    EXPECT_EQ(got.hidden, want.hidden) << want.name;
    EXPECT_FALSE(got.files.has_value()) << want.name;
    EXPECT_EQ(got.label, "") << want.name;
  }
  // A trailing slash names the same folder.
  auto again = Browser().listFolder(root_ + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(Names(again->entries), Names(listing->entries));
}

TEST_F(FileBrowserTest, ListingErrorsAnswerNotOkAndWarn) {
  struct Case {
    std::string path;
    std::string cause;
  };
  // The fifo row also guards against hanging: a plain blocking open for reading would wait for a
  // writer, whereas here the entry has to be refused as no folder. The relative path's cause lacks
  // the "open" prefix because it is not a system error.
  const Case cases[] = {
      {root_ + "/missing", "open " + root_ + "/missing: No such file or directory"},
      {root_ + "/apple.txt", "open " + root_ + "/apple.txt: Not a directory"},
      {root_ + "/fifo", "open " + root_ + "/fifo: Not a directory"},
      {root_ + "/link-to-file", "open " + root_ + "/link-to-file: Not a directory"},
      {"relative/path", "relative/path is not an absolute path"},
  };
  for (const Case& c : cases) {
    ListFilesResponse answer = Browser().GetFiles({c.path, ""});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.path, c.path);
    EXPECT_EQ(answer.pathSelected, "");
    EXPECT_TRUE(answer.files.empty()) << c.path;
    // All cases write to the same log, so the line searched for includes the case's own path and
    // cause.
    std::string line = "[Admin] Could not list files for " + c.path + " : " + c.cause + "\n";
    std::string log = ServiceLog();
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    // Steps back from the match to the line feed before it; the character after that starts the
    // line, whose first six hold the padded level. Without an earlier line feed the match is in
    // the first line, which starts at 0.
    size_t start = log.rfind('\n', at);
    EXPECT_EQ(log.substr(start == std::string::npos ? 0 : start + 1, 6), "WARN  ") << log;
  }

  // The answer's JSON form.
  ListFilesResponse failed = Browser().GetFiles({root_ + "/missing", ""});
  EXPECT_EQ(EncodeJson(FilesResponseJson(failed)),
            "{\"ok\":false,\"path\":\"" + root_ + "/missing\",\"pathSep\":\"/\",\"files\":[]}");
}

TEST_F(FileBrowserTest, AFolderWithoutReadPermissionIsAnError) {
  // Permission bits do not stop root from reading, so the expected error would never occur.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(root_ + "/Beta", fs::perms::none);
  auto listing = Browser().listFolder(root_ + "/Beta");
  // Restored before the assertions, so that a failing one cannot leave behind a folder that a
  // recursive removal is unable to open.
  fs::permissions(root_ + "/Beta", fs::perms::owner_all);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().Message(), "open " + root_ + "/Beta: Permission denied");
}

TEST_F(FileBrowserTest, RootIsOneFolderListedToDepthTwo) {
  // With no default folder the empty request stays a plain listing of the empty path; a default
  // would turn it into a find.
  ListFilesResponse answer = Browser().GetFiles({"", ""});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.pathSelected, "") << "no default folder";
  ASSERT_EQ(answer.files.size(), 1u);
  const FileEntry& root = answer.files[0];
  EXPECT_EQ(root.name, "/");
  EXPECT_TRUE(root.dir);
  EXPECT_EQ(root.label, "");
  ASSERT_TRUE(root.files.has_value());
  std::vector<std::string> top = Names(*root.files);
  // The first part of the temporary path, such as "tmp" for "/tmp/x/tree". It is the one entry of
  // the real "/" the test can count on, as the rest differs by machine.
  std::string first = fs::path(root_).relative_path().begin()->string();
  EXPECT_NE(std::ranges::find(top, first), top.end())
      << first << " in " << ::testing::PrintToString(top);
  for (const FileEntry& entry : *root.files) EXPECT_FALSE(entry.files.has_value()) << entry.name;

  // A folder is listed one level deep.
  ListFilesResponse folder = Browser().GetFiles({root_, ""});
  ASSERT_TRUE(folder.ok);
  EXPECT_EQ(Names(folder.files).front(), ".hidden-dir");
  for (const FileEntry& entry : folder.files) EXPECT_FALSE(entry.files.has_value()) << entry.name;
}

TEST_F(FileBrowserTest, FindHangsTheChainUnderTheRoot) {
  // Which entries of the answer carry a listing ("listed") and which are
  // missing from it.
  struct Case {
    std::string find;
    std::vector<std::string> listed;
    std::vector<std::string> unlisted;  // present, files null
    std::vector<std::string> missing;
  };
  const std::string parent = fs::path(root_).parent_path().string();
  const std::string top = "/" + fs::path(root_).relative_path().begin()->string();
  // The last part of find is located but not listed: "alpha" appears with null files while its
  // parent is listed. A trailing slash makes the part before it a level to list, so root_ + "/"
  // lists root_ itself. A chain that breaks off still answers ok with the levels it reached.
  const Case cases[] = {
      {root_ + "/alpha", {parent, root_}, {root_ + "/alpha", root_ + "/Beta"}, {}},
      {root_ + "/link-to-dir", {root_}, {root_ + "/link-to-dir"}, {}},
      // The chain stops at the first level that is not there.
      {root_ + "/missing/deeper", {root_}, {root_ + "/alpha"}, {root_ + "/missing"}},
      {root_ + "/apple.txt/x", {root_}, {root_ + "/apple.txt"}, {root_ + "/apple.txt/x"}},
      // Names are matched exactly, as the file system knows them.
      {root_ + "/beta/x", {root_}, {root_ + "/Beta"}, {root_ + "/beta"}},
      {"/", {"/"}, {top}, {}},
      {root_ + "/", {root_}, {root_ + "/alpha"}, {}},
  };
  for (const Case& c : cases) {
    ListFilesResponse answer = Browser().GetFiles({"", c.find});
    ASSERT_TRUE(answer.ok) << c.find;
    EXPECT_EQ(answer.pathSelected, "") << c.find;
    for (const std::string& path : c.listed) {
      const FileEntry* entry = Walk(answer.files, path);
      ASSERT_NE(entry, nullptr) << c.find << ": " << path;
      EXPECT_TRUE(entry->files.has_value()) << c.find << ": " << path;
    }
    for (const std::string& path : c.unlisted) {
      const FileEntry* entry = Walk(answer.files, path);
      ASSERT_NE(entry, nullptr) << c.find << ": " << path;
      EXPECT_FALSE(entry->files.has_value()) << c.find << ": " << path;
    }
    // Walk also gives null when a level above was not listed; the listed checks before this show
    // that the chain did reach root_.
    for (const std::string& path : c.missing)
      EXPECT_EQ(Walk(answer.files, path), nullptr) << c.find << ": " << path;
  }

  // A relative path has no chain below the root.
  ListFilesResponse relative = Browser().GetFiles({"", "tmp/x"});
  ASSERT_TRUE(relative.ok);
  ASSERT_EQ(relative.files.size(), 1u);
  EXPECT_FALSE(relative.files[0].files.has_value());
}

TEST_F(FileBrowserTest, AnEmptyRequestOpensTheDefaultFolder) {
  // The default folder is expanded, unlike a find sent by the client, whose last folder keeps null
  // files.
  ListFilesResponse answer = Browser(root_ + "/alpha").GetFiles({"", ""});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.path, "");
  EXPECT_EQ(answer.pathSelected, root_ + "/alpha");
  const FileEntry* alpha = Walk(answer.files, root_ + "/alpha");
  ASSERT_NE(alpha, nullptr);
  ASSERT_TRUE(alpha->files.has_value()) << "the last level is expanded";
  EXPECT_EQ(Names(*alpha->files), std::vector<std::string>{"inner.log"});
  // Each level keeps its other entries too, not just the one leading further down.
  EXPECT_NE(Walk(answer.files, root_ + "/Beta"), nullptr);

  // A request that names a path or a find keeps its own.
  EXPECT_EQ(Browser(root_ + "/alpha").GetFiles({root_, ""}).pathSelected, "");
  EXPECT_EQ(Browser(root_ + "/alpha").GetFiles({"", root_}).pathSelected, "");

  std::error_code ec;
  // Repeats the function's own rule, because whether /var/log exists depends on the machine. The
  // error_code form reports a failure as false instead of throwing.
  std::string want =
      fs::is_directory("/var/log", ec) ? std::string("/var/log") : fs::current_path().string();
  EXPECT_EQ(DefaultBrowseFolder(), want);
}

TEST(FileBrowserPathsTest, JoinPutsOneSlashBetween) {
  struct Case {
    const char* folder;
    const char* name;
    const char* want;
  };
  // Joining the names of a chain from the root entry on gives back its path: "" and "/" make "/",
  // adding "var" makes "/var", and adding "log" makes "/var/log", without a doubled slash at any
  // step.
  const Case cases[] = {
      {"/", "var", "/var"},
      {"/var", "log", "/var/log"},
      {"/var/", "log", "/var/log"},
      {"", "/", "/"},
      {"", "", "/"},
      {"/var", "", "/var"},
      {"", "var", "var"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoinPath(c.folder, c.name), c.want) << c.folder << " + " << c.name;
}

TEST(FileBrowserJsonTest, RequestsAreObjectsOfTexts) {
  struct Case {
    const char* body;
    bool ok;
    const char* path;
    const char* find;
  };
  const Case cases[] = {
      {"{}", true, "", ""},
      {"{\"path\":\"/var\",\"find\":\"/var/log\"}", true, "/var", "/var/log"},
      {"{\"path\":null,\"other\":1}", true, "", ""},
      {"{\"path\":1}", false, "", ""},
      {"{\"find\":true}", false, "", ""},
      {"{\"find\":[\"/\"]}", false, "", ""},
      {"[]", false, "", ""},
      {"\"/var\"", false, "", ""},
      {"null", false, "", ""},
      {"", false, "", ""},
      {"path=/var", false, "", ""},
      {"{\"path\":\"/var\"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<FilesRequest> request = ParseFilesRequest(c.body);
    ASSERT_EQ(request.has_value(), c.ok) << c.body;
    // Refused bodies have nothing more to compare; their path and find columns only fill the row.
    if (!request) continue;
    EXPECT_EQ(request->path, c.path) << c.body;
    EXPECT_EQ(request->find, c.find) << c.body;
  }
}

TEST(FileBrowserJsonTest, AnswersKeepTheirKeyOrder) {
  ListFilesResponse answer;
  answer.pathSelected = "/var/log";
  // The values are given by position, so a field added or moved inside FileEntry shifts them. The
  // root gets an empty vector and not nullopt, as the lines below push into it.
  FileEntry root{"/", true, false, false, "", std::vector<FileEntry>{}, false};
  root.files->push_back(FileEntry{"a\xff<b>", false, true, true, "", std::nullopt, false});
  root.files->push_back(
      FileEntry{"big", true, false, false, "Disk", std::vector<FileEntry>{}, true});
  // Copies the root, so its children have to be complete by now.
  answer.files.push_back(root);
  EXPECT_EQ(
      EncodeJson(FilesResponseJson(answer)),
      "{\"ok\":true,\"path\":\"\",\"pathSep\":\"/\",\"pathSelected\":\"/var/log\",\"files\":["
      "{\"name\":\"/\",\"dir\":true,\"sl\":false,\"hidden\":false,\"files\":["
      "{\"name\":\"a\xEF\xBF\xBD\\u003cb\\u003e\",\"dir\":false,\"sl\":true,\"hidden\":true,"
      "\"files\":null},"
      "{\"name\":\"big\",\"dir\":true,\"sl\":false,\"hidden\":false,\"lbl\":\"Disk\",\"files\":[],"
      "\"truncated\":true}]}]}");
  answer.truncated = true;
  answer.files.clear();
  EXPECT_EQ(
      EncodeJson(FilesResponseJson(answer)),
      "{\"ok\":true,\"path\":\"\",\"pathSep\":\"/\",\"pathSelected\":\"/var/log\",\"files\":[],"
      "\"truncated\":true}");
}

// Makes count empty files named prefix + a six-digit number.
void MakeFiles(const std::string& folder, const char* prefix, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Zero padding makes byte order equal number order, which the expected names of the cap test
    // rely on. It holds for counts up to 1,000,000.
    std::snprintf(name, sizeof(name), "%s%06d", prefix, i);
    int fd = open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_GE(fd, 0) << name;
    // Closed at once, as holding tens of thousands of files open would exceed common descriptor
    // limits.
    close(fd);
  }
}

TEST(FileBrowserCapTest, AHugeFolderGivesItsFirstEntriesInOrder) {
  TempDir dir;
  const std::string big = dir.Join("big");
  fs::create_directory(big);
  // Folders come first even though their names sort last.
  for (const char* folder : {"zz-b", "zz-a"}) fs::create_directory(big + "/" + folder);
  // With the two folders this makes 100,002 entries: above the listing cap but below the scan cap,
  // so the order is taken over the whole folder. "F" sorts after "e" only in lower case, which
  // shows that the cut follows the sort order and not the raw bytes.
  MakeFiles(big, "F", 50'000);
  MakeFiles(big, "e", 50'000);
  FileBrowser browser(nullptr, "");

  auto listing = browser.listFolder(big);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->truncated);
  ASSERT_EQ(listing->entries.size(), FileBrowser::kMaxFolderEntries);
  EXPECT_EQ(listing->entries[0].name, "zz-a");
  EXPECT_EQ(listing->entries[1].name, "zz-b");
  EXPECT_EQ(listing->entries[2].name, "e000000");
  // The two folders take two of the 10,000 places, leaving 9,998 for files: e000000 to e009997.
  EXPECT_EQ(listing->entries.back().name, "e009997");

  ListFilesResponse answer = browser.GetFiles({big, ""});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.truncated);
  EXPECT_EQ(answer.files.size(), FileBrowser::kMaxFolderEntries);
}

TEST(FileBrowserCapTest, ATruncatedListingKeepsTheNextFolderOfTheChain) {
  TempDir dir;
  for (const char* folder : {"d0", "d1", "d2", "d3", "d4", "d5", "d5/inner"})
    fs::create_directory(dir.Join(folder));
  FileBrowser browser(nullptr, "", 3);

  // "d4" is fifth in order and beyond the cap of three. It is kept in addition to the first three,
  // so a truncated listing can hold one entry more than the cap.
  auto kept = browser.listFolder(dir.Path(), "d4");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->truncated);
  EXPECT_EQ(Names(kept->entries), (std::vector<std::string>{"d0", "d1", "d2", "d4"}));

  // The cap applies to each level from "/" down, so the chain can only get through larger folders
  // because the next folder on the path is kept at each of them.
  auto found = browser.findPath(dir.Join("d5/inner"), true);
  ASSERT_TRUE(found);
  const FileEntry* top = Walk(*found, dir.Path());
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->truncated);
  EXPECT_EQ(Names(*top->files), (std::vector<std::string>{"d0", "d1", "d2", "d5"}));
  const FileEntry* inner = Walk(*found, dir.Join("d5/inner"));
  ASSERT_NE(inner, nullptr);
  // inner is empty, so this distinguishes a listed folder without entries from one that was not
  // listed.
  EXPECT_TRUE(inner->files.has_value());
}

}  // namespace
}  // namespace tarnwick::server
