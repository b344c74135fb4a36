#include "sources/log_descriptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sources {
namespace {

namespace fs = std::filesystem;

// Leaves the protocol at its default, which these tests rely on being local.
LogDescriptor Local(std::string path) {
  LogDescriptor d;
  d.path = std::move(path);
  return d;
}

// Takes any protocol in spite of its name: some tables pass kLocal through it as well.
LogDescriptor Remote(LogProtocol protocol, std::string server, std::string path) {
  LogDescriptor d;
  d.protocol = protocol;
  d.server = std::move(server);
  d.path = std::move(path);
  return d;
}

// Sets HOME for one test and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all; the destructor then removes the variable, as an empty HOME
  // would not be the same state.
  std::optional<std::string> old_;
};

TEST(LogProtocolTest, NamesAndQueries) {
  const struct {
    LogProtocol protocol;
    std::string_view name;
    // What comes before the path. Every row has server "h", but the local one must leave it out:
    // "local:" and "/p" against "ftp:h" and "/p".
    std::string_view shortPrefix;
    // SSH is the one remote row that cannot be downloaded. The unknown value 9 counts as remote
    // and as downloadable.
    bool local, downloadable;
  } kRows[] = {
      {LogProtocol::kLocal, "Local", "local:", true, false},
      {LogProtocol::kFtp, "FTP", "ftp:h", false, true},
      {LogProtocol::kHttp, "HTTP", "http:h", false, true},
      {LogProtocol::kSsh, "SSH", "ssh:h", false, false},
      {LogProtocol::kSftp, "SFTP", "sftp:h", false, true},
      {LogProtocol::kFtps, "FTPS", "ftps:h", false, true},
      // Only a damaged data file holds a value above 5.
      {static_cast<LogProtocol>(9), "Unknown", "unknown:h", false, true},
  };
  for (const auto& row : kRows) {
    // Failures print the number, since the name is itself under test.
    const int value = static_cast<int>(row.protocol);
    const LogDescriptor d = Remote(row.protocol, "h", "/p");
    EXPECT_EQ(String(row.protocol), row.name) << value;
    EXPECT_EQ(d.ShortString(), std::string(row.shortPrefix) + "/p") << value;
    EXPECT_EQ(d.IsLocal(), row.local) << value;
    EXPECT_EQ(d.IsRemote(), !row.local) << value;
    EXPECT_EQ(d.IsDownloadable(), row.downloadable) << value;
  }
  // The stored numbers never change.
  EXPECT_EQ(static_cast<int>(LogProtocol::kFtps), 5);
}

// The whole text must match a name: a leading space, the shorter "ft" and the longer "https" all
// give local. Unknown text is no error, so a caller cannot tell it from a real "Local".
TEST(LogProtocolTest, ParseIgnoresCaseAndFallsBackToLocal) {
  const struct {
    std::string_view text;
    LogProtocol want;
  } kRows[] = {
      {"ftp", LogProtocol::kFtp},      {"FTP", LogProtocol::kFtp},
      {"Ftp", LogProtocol::kFtp},      {"http", LogProtocol::kHttp},
      {"SSH", LogProtocol::kSsh},      {"sftp", LogProtocol::kSftp},
      {"fTpS", LogProtocol::kFtps},    {"Local", LogProtocol::kLocal},
      {"gopher", LogProtocol::kLocal}, {"", LogProtocol::kLocal},
      {" ftp", LogProtocol::kLocal},   {"https", LogProtocol::kLocal},
      {"ft", LogProtocol::kLocal},     {"Unknown", LogProtocol::kLocal},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(ParseProtocol(row.text), row.want) << '"' << row.text << '"';
  }
}

TEST(LogDescriptorTest, IsMulti) {
  const struct {
    LogProtocol protocol;
    std::string_view path;
    // True for a path that ends in a slash or backslash, or has a "*" anywhere, whatever the
    // protocol. A "?" alone does not count, which also keeps an HTTP query from making a source
    // multi. The disk is not asked: "C:\\logs" without its final separator is a single file.
    bool multi;
  } kRows[] = {
      {LogProtocol::kLocal, "C:/logs/", true},
      {LogProtocol::kLocal, "/var/log/", true},
      {LogProtocol::kLocal, "C:/logs/*.txt", true},
      {LogProtocol::kLocal, "/var/log/app-*", true},
      {LogProtocol::kLocal, "C:\\logs\\", true},
      {LogProtocol::kLocal, "/var/*/app.log", true},
      {LogProtocol::kLocal, "C:\\logs\\app.log", false},
      {LogProtocol::kLocal, "C:\\logs", false},
      {LogProtocol::kLocal, "/var/log/app?.log", false},
      {LogProtocol::kLocal, "", false},
      {LogProtocol::kFtp, "/var/log/", true},
      {LogProtocol::kSsh, "/var/log/*.log", true},
      {LogProtocol::kHttp, "/logs/app.log?x=1", false},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(Remote(row.protocol, "", std::string(row.path)).IsMulti(), row.multi)
        << String(row.protocol) << " " << row.path;
  }
}

TEST(LogDescriptorTest, ListingPatternOfAFolderIsItsLogFiles) {
  const std::pair<std::string_view, std::string_view> kRows[] = {
      {"/var/log/", "/var/log/*.log"},
      {"C:\\logs\\", "C:\\logs/*.log"},
      {"~/logs/", "~/logs/*.log"},
      {"/var/log/*.txt", "/var/log/*.txt"},
      {"/var/log/syslog", "/var/log/syslog"},
      {"", ""},
  };
  for (const auto& [path, want] : kRows) EXPECT_EQ(ListingPattern(path), want) << path;
}

TEST(LogDescriptorTest, HomeFolderExpansion) {
  ScopedHome home("/home/tester");
  // The tilde counts only as the first character, and only when it stands alone or a slash or
  // backslash follows. The backslashes of such a path come out as slashes, while "~user" stays as
  // it is.
  const struct {
    std::string_view path;
    std::string_view want;
  } kRows[] = {
      {"~", "/home/tester"},
      {"~/logs/x.log", "/home/tester/logs/x.log"},
      {"~\\logs\\x.log", "/home/tester/logs/x.log"},
      {"~/", "/home/tester/"},
      {"~x", "~x"},
      {"~user/x.log", "~user/x.log"},
      {"/a/~/b", "/a/~/b"},
      {"", ""},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(LogDescriptor::resolvePath(row.path), row.want) << row.path;
    // The path comes from the argument, not from the source, whose own path is empty here; the
    // source contributes its protocol.
    EXPECT_EQ(Local("").ResolvePath(row.path), row.want) << row.path;
  }
  // Only local paths are on this machine.
  EXPECT_EQ(Remote(LogProtocol::kFtp, "h", "").ResolvePath("~/x"), "~/x");
  EXPECT_EQ(Remote(LogProtocol::kSsh, "h", "").ResolvePath("~"), "~");

  // Nested in the guard above and destroyed before it, so HOME goes back to "/home/tester" and
  // then to its original value. The final slash of HOME must not be doubled in the result.
  ScopedHome slash("/home/tester/");
  EXPECT_EQ(LogDescriptor::resolvePath("~/x.log"), "/home/tester/x.log");
}

TEST(LogDescriptorTest, StringNeverShowsThePassword) {
  LogDescriptor local = Local("/var/log/a.log");
  local.id = 1;
  local.isNew = true;
  // A local source prints no server, port or user, and a password set on it anyway must not show
  // up either.
  local.password = "s3cret-pw";
  LogDescriptor ssh = Remote(LogProtocol::kSsh, "srv", "/var/log/syslog");
  ssh.port = 22;
  ssh.user = "bob";
  ssh.password = "s3cret-pw";
  // A protocol number outside the enum must still take the remote form, without the password.
  LogDescriptor damaged = ssh;
  damaged.protocol = static_cast<LogProtocol>(200);

  const struct {
    // A reference, so the three sources above have to outlive the table. In the expected text id 0
    // prints as nothing and id 1 in an encoded form.
    const LogDescriptor& d;
    std::string_view want;
  } kRows[] = {
      {local, "[id=L9om2, proto=Local, path=/var/log/a.log, new=true]"},
      {ssh, "[id=, proto=SSH, path=/var/log/syslog, server=srv, port=22, user=bob, new=false]"},
      {damaged,
       "[id=, proto=Unknown, path=/var/log/syslog, server=srv, port=22, user=bob, new=false]"},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(row.d.String(), row.want);
    EXPECT_EQ(row.d.ShortString().find("s3cret"), std::string::npos) << row.want;
  }
}

TEST(LogDescriptorTest, ShortStrings) {
  const struct {
    LogDescriptor d;
    std::string_view filePath;  // empty: ShortString()
    std::string_view want;
  } kRows[] = {
      {Local("C:\\a.log"), "", "local:C:\\a.log"},
      {Remote(LogProtocol::kSsh, "srv", "/var/log/syslog"), "", "ssh:srv/var/log/syslog"},
      {Remote(LogProtocol::kHttp, "web", "/x.log?a=1"), "", "http:web/x.log?a=1"},
      {Local("/var/log/"), "/var/log/app.log", "local:/var/log/app.log"},
      {Local("/var/log/"), "/var/log/", "local:/var/log/"},
      {Local("/var/log/app-*"), "/var/log/app-1.log", "local:/var/log/app-1.log"},
      {Local("/var/*/app.log"), "/var/x/app.log", "local:/var/*/app.log"},
      {Local("/app-*"), "/app-1", "local:/app-1"},
      {Local("app-*"), "app-2", "local:app-2"},
      {Local("C:\\logs\\"), "C:\\logs\\a.log", "local:C:\\logs\\a.log"},
      {Local("/var/log/"), "sub/dir/", "local:/var/log/dir"},
      {Remote(LogProtocol::kFtp, "ftp.example", "/logs/"), "/logs/a.log",
       "ftp:ftp.example/logs/a.log"},
  };
  for (const auto& row : kRows) {
    if (row.filePath.empty()) {
      EXPECT_EQ(row.d.ShortString(), row.want);
    } else {
      EXPECT_EQ(row.d.ShortStringForPath(row.filePath), row.want)
          << row.d.path << " + " << row.filePath;
    }
  }
}

TEST(LogDescriptorTest, CloneIsDeep) {
  LogDescriptors list = {Local("/a/"), Remote(LogProtocol::kFtp, "h", "/b")};
  list[1].password = "pw";
  // Equality comes first, then changes to both elements of the copy. If the lists shared any of
  // these strings, the originals would change too.
  LogDescriptors copy = Clone(list);
  EXPECT_EQ(copy, list);
  copy[1].password = "changed";
  copy[0].path = "/c/";
  EXPECT_EQ(list[1].password, "pw");
  EXPECT_EQ(list[0].path, "/a/");
}

// A real folder tree for Files():
//   root/  Z.log a.log b.LOG c.txt .hidden.log app-1.txt app-2.txt
//          d.log/ (folder)   e.log -> a.log   f.log -> d.log   g.log -> missing
//          h.log (fifo)
//          sub1/x.log sub10/x.log sub2/x.log Sub3/x.log   linkdir -> sub1
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sources_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* name :
         {"Z.log", "a.log", "b.LOG", "c.txt", ".hidden.log", "app-1.txt", "app-2.txt", "sub1/x.log",
          "sub10/x.log", "sub2/x.log", "Sub3/x.log"}) {
      // The folder may exist already, which is no error, so the names can come in any order.
      fs::create_directories(fs::path(root_ + "/" + name).parent_path());
      std::ofstream(root_ + "/" + name) << "line\n";
    }
    // From here on the entries named like logs match "*.log" by name, so only their type decides.
    // The link to a.log counts as a file; the folder, the link to it, the dangling link and the
    // fifo must be left out.
    fs::create_directory(root_ + "/d.log");
    // A relative target is resolved from the link's own folder, so this points at a.log in root_.
    fs::create_symlink("a.log", root_ + "/e.log");
    fs::create_directory_symlink("d.log", root_ + "/f.log");
    fs::create_symlink("missing.log", root_ + "/g.log");
    // Opening a fifo for reading waits for a writer, so a listing that opened its candidates would
    // hang here.
    ASSERT_EQ(mkfifo((root_ + "/h.log").c_str(), 0600), 0);
    fs::create_directory_symlink("sub1", root_ + "/linkdir");
  }
  void TearDown() override {
    std::error_code ec;
    // SkipsUnreadableFolders takes all rights from sub2, and without them its contents could not
    // be removed. The error codes keep a failed cleanup from throwing.
    fs::permissions(root_ + "/sub2", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // Files() of a local source, with root_ taken off each entry.
  std::vector<std::string> Relative(const std::string& path) const {
    std::vector<std::string> out;
    for (const std::string& file : Local(path).Files()) {
      // An entry outside root_ keeps its full path behind a "!", so it cannot match an expected
      // name and shows plainly in the failure.
      out.push_back(file.starts_with(root_ + "/") ? file.substr(root_.size() + 1) : "!" + file);
    }
    return out;
  }

  std::string root_;
};

using Names = std::vector<std::string>;

TEST_F(FilesTest, ExpandsPatterns) {
  const struct {
    std::string suffix;  // after root_
    // In exact order. Sorting by bytes puts capitals first, so "Sub3" comes before "linkdir", and
    // "sub1/x.log" before "sub10/x.log" because "/" is less than "0". A "*" also matches a leading
    // dot. A missing folder, a pattern without a match and a malformed one all give an empty list,
    // so the result does not tell them apart.
    Names want;
  } kRows[] = {
      // A folder lists its own *.log regular files (links followed), bytewise sorted.
      {"/", {".hidden.log", "Z.log", "a.log", "e.log"}},
      {"\\", {".hidden.log", "Z.log", "a.log", "e.log"}},
      {"//", {".hidden.log", "Z.log", "a.log", "e.log"}},
      {"/*.LOG", {"b.LOG"}},
      {"/app-*", {"app-1.txt", "app-2.txt"}},
      {"/?.log*", {"Z.log", "a.log", "e.log"}},
      {"/[!a]*.log", {".hidden.log", "Z.log", "e.log"}},
      {"/*[ab].*", {"a.log", "b.LOG"}},
      {"/\\a*", {"a.log", "app-1.txt", "app-2.txt"}},
      // Wildcards in folder elements; case matters; linked folders count.
      {"/sub*/x.log", {"sub1/x.log", "sub10/x.log", "sub2/x.log"}},
      {"/*/x.log", {"Sub3/x.log", "linkdir/x.log", "sub1/x.log", "sub10/x.log", "sub2/x.log"}},
      {"/s*/*", {"sub1/x.log", "sub10/x.log", "sub2/x.log"}},
      {"/sub1/", {"sub1/x.log"}},
      {"/*\\", {"Sub3/x.log", "linkdir/x.log", "sub1/x.log", "sub10/x.log", "sub2/x.log"}},
      {"/d.log/", {}},
      {"/nothing/", {}},
      {"/*.nothing", {}},
      // Malformed patterns name nothing.
      {"/[a*", {}},
      {"/*/[", {}},
      {"/sub[1/*", {}},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(Relative(root_ + row.suffix), row.want) << row.suffix;
  }
}

// NamesFile looks at one name and agrees with the listing: for every
// pattern and every path, it holds exactly when Files() has the path.
TEST_F(FilesTest, NamesFileAgreesWithTheListing) {
  const std::string patterns[] = {"/",
                                  "\\",
                                  "//",
                                  "/*.LOG",
                                  "/app-*",
                                  "/?.log*",
                                  "/[!a]*.log",
                                  "/*[ab].*",
                                  "/\\a*",
                                  "/sub*/x.log",
                                  "/*/x.log",
                                  "/s*/*",
                                  "/sub1/",
                                  "/*\\",
                                  "/d.log/",
                                  "/nothing/",
                                  "/[a*",
                                  "/sub1/../*.log",
                                  "/./sub1/*.log",
                                  "/a.log*"};
  const std::string candidates[] = {
      "Z.log",         "a.log",      "b.LOG",         "c.txt",       ".hidden.log",
      "app-1.txt",     "app-2.txt",  "d.log",         "e.log",       "f.log",
      "g.log",         "h.log",      "nothing.log",   "sub1/x.log",  "sub10/x.log",
      "sub2/x.log",    "Sub3/x.log", "linkdir/x.log", "sub1//x.log", "./a.log",
      "sub1/../a.log", "A.log",      "sub1/y.log",    "x.log",       "",
      "sub1",          "."};
  for (const std::string& pattern : patterns) {
    const LogDescriptor source = Local(root_ + pattern);
    const std::vector<std::string> listed = source.Files();
    for (const std::string& candidate : candidates) {
      // In normal form, as a request's path is compared.
      const std::string path = fs::path(root_ + "/" + candidate).lexically_normal().string();
      std::vector<std::string> normal;
      for (const std::string& entry : listed)
        normal.push_back(fs::path(entry).lexically_normal().string());
      const bool want = std::find(normal.begin(), normal.end(), path) != normal.end();
      EXPECT_EQ(source.NamesFile(path), want) << pattern << " " << candidate;
    }
  }
  EXPECT_FALSE(Local(root_ + "/a.log").NamesFile(root_ + "/a.log"));
  EXPECT_FALSE(Remote(LogProtocol::kSsh, "", root_ + "/*.log").NamesFile(root_ + "/a.log"));
}

TEST_F(FilesTest, OnlyLocalMultiSourcesList) {
  // The file exists, yet a source that names a single file lists nothing, not even that file.
  EXPECT_EQ(Relative(root_ + "/a.log"), Names{});
  // The folder exists on this machine, so the empty result shows that a remote path is not looked
  // up on the local disk.
  EXPECT_TRUE(Remote(LogProtocol::kFtp, "", root_ + "/").Files().empty());
  EXPECT_TRUE(Remote(LogProtocol::kSsh, "", root_ + "/*.log").Files().empty());
}

TEST_F(FilesTest, ExpandsTheHomeFolder) {
  // With HOME at root_, the entries must come back with the tilde expanded, or Relative would mark
  // them with "!".
  ScopedHome home(root_);
  EXPECT_EQ(Relative("~/sub1/"), Names{"sub1/x.log"});
  EXPECT_EQ(Relative("~\\sub2\\"), Names{"sub2/x.log"});
}

TEST_F(FilesTest, SkipsUnreadableFolders) {
  // The superuser is not held back by folder permissions, so sub2 would be listed after all.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(root_ + "/sub2", fs::perms::none);
  // One closed folder is skipped without ending the listing: sub1 and sub10 still deliver their
  // files.
  EXPECT_EQ(Relative(root_ + "/sub*/x.log"), (Names{"sub1/x.log", "sub10/x.log"}));
  EXPECT_EQ(Relative(root_ + "/sub2/*"), Names{});
}

}  // namespace
}  // namespace tarnwick::sources
