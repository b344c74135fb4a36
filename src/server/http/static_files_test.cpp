/*
 * Exercises the static file code from path check to finished reply, mostly through tables of
 * inputs and expected results. Replies are serialised and parsed back, so that headers and body
 * are checked as a client would receive them. The disk source runs against a temporary folder with
 * links leading inside and outside the root, and the bundle source against small tables made in
 * the test. The last test opens the real bundle and checks which paths it holds.
 */
#include "server/http/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <filesystem>
#include <fstream>

namespace tarnwick::server {
namespace {

// The accepted "..x.js" shows that just whole ".." segments are refused, not names that begin with
// two dots.
TEST(StaticFilesTest, RelativePathRefusesEscapes) {
  const std::pair<const char*, const char*> good[] = {
      {"/tarnwick/css/a.css", "css/a.css"},
      {"/tarnwick/images/x y.svg", "images/x y.svg"},
      {"/tarnwick/js/..x.js", "js/..x.js"},
  };
  for (const auto& [in, want] : good) {
    auto rel = StaticRelativePath(in, "/tarnwick/");
    ASSERT_TRUE(rel) << in;
    EXPECT_EQ(*rel, want) << in;
  }
  // The explicit length of 17 keeps the NUL and the b behind it. Built from the plain literal, the
  // string would end at the NUL and become the valid path "/tarnwick/css/a".
  const std::string bad[] = {
      "/tarnwick/css/../../etc/passwd",
      "/tarnwick/css/..",
      "/tarnwick/css\\..\\x",
      "/tarnwick/css/a\\b",
      std::string("/tarnwick/css/a\0b", 17),
      "/other/css/a.css",
  };
  for (const std::string& in : bad) EXPECT_FALSE(StaticRelativePath(in, "/tarnwick/")) << in;
}

// The upper-case ".SVG" depends on the extension being lowered before the lookup. The last two
// names reach the default type by different ways: an unknown extension and no dot at all.
TEST(StaticFilesTest, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"css/tarnwick.css", "text/css; charset=utf-8"},
      {"js/all.js", "text/javascript; charset=utf-8"},
      {"images/a.SVG", "image/svg+xml"},
      {"images/favicon.ico", "image/vnd.microsoft.icon"},
      {"images/loading1.gif", "image/gif"},
      {"webfonts/Kanit-SemiBold.woff2", "font/woff2"},
      {"webfonts/OFL.txt", "text/plain; charset=utf-8"},
      {"a.weird", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ContentTypeFor(name), want) << name;
}

// The two refused texts fail at different points: "yesterday" does not match the format, while the
// last one matches but leaves text over.
TEST(StaticFilesTest, HttpDateRoundTrip) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(ParseHttpDate("yesterday"));
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
}

Request MakeRequest(http::verb method,
                    std::vector<std::pair<http::field, std::string>> headers = {}) {
  // Beast writes HTTP/1.1 as 11. The target is the same for all cases, as AnswerStaticFile takes
  // the file's name as a separate argument.
  Request request(method, "/tarnwick/css/a.css", 11);
  for (auto& [field, value] : headers) request.set(field, value);
  return request;
}

// Serialises a reply's message so that a test can read it back.
std::string Wire(Reply& reply) {
  http::message_generator message = reply.TakeMessage();
  std::string out;
  beast::error_code ec;
  // The generator hands out the message in pieces. Each round must consume what it copied, or
  // prepare would offer the same bytes again.
  while (!message.is_done()) {
    auto buffers = message.prepare(ec);
    if (ec) break;
    size_t n = 0;
    for (auto buffer : buffers) {
      out.append(static_cast<const char*>(buffer.data()), buffer.size());
      n += buffer.size();
    }
    message.consume(n);
  }
  return out;
}

TEST(StaticFilesTest, RangesConditionalsAndHead) {
  // Each digit equals its own offset, so the expected body can be read straight off the range:
  // bytes 7 to 9 are "789". The time 1000 is the pivot for the two date cases, 1000 and 999.
  StaticFile file{"0123456789", 1000};
  struct Case {
    const char* name;
    http::verb method;
    std::vector<std::pair<http::field, std::string>> headers;
    int wantStatus;
    const char* wantBody;          // null: no check
    const char* wantContentRange;  // "" for none
  };
  const Case cases[] = {
      {"whole", http::verb::get, {}, 200, "0123456789", ""},
      {"first bytes",
       http::verb::get,
       {{http::field::range, "bytes=0-3"}},
       206,
       "0123",
       "bytes 0-3/10"},
      {"open end", http::verb::get, {{http::field::range, "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix", http::verb::get, {{http::field::range, "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {"end past size",
       http::verb::get,
       {{http::field::range, "bytes=8-100"}},
       206,
       "89",
       "bytes 8-9/10"},
      {"beyond size",
       http::verb::get,
       {{http::field::range, "bytes=10-"}},
       416,
       nullptr,
       "bytes */10"},
      {"reversed",
       http::verb::get,
       {{http::field::range, "bytes=5-2"}},
       416,
       nullptr,
       "bytes */10"},
      {"not bytes",
       http::verb::get,
       {{http::field::range, "lines=1-2"}},
       416,
       nullptr,
       "bytes */10"},
      {"several ranges",
       http::verb::get,
       {{http::field::range, "bytes=0-1,4-5"}},
       200,
       "0123456789",
       ""},
      {"not modified",
       http::verb::get,
       {{http::field::if_modified_since, HttpDate(1000)}},
       304,
       "",
       ""},
      {"modified since",
       http::verb::get,
       {{http::field::if_modified_since, HttpDate(999)}},
       200,
       "0123456789",
       ""},
      {"head", http::verb::head, {}, 200, "", ""},
      {"head range",
       http::verb::head,
       {{http::field::range, "bytes=2-3"}},
       206,
       "",
       "bytes 2-3/10"},
  };
  for (const Case& c : cases) {
    Request request = MakeRequest(c.method, c.headers);
    StaticAnswer answer = AnswerStaticFile(request, file, "css/a.css");
    // Error statuses come back without a reply, so there is nothing to serialise, and the
    // remaining checks do not apply.
    if (c.wantStatus >= 400) {
      EXPECT_FALSE(answer.reply) << c.name;
      EXPECT_EQ(static_cast<int>(answer.errorStatus), c.wantStatus) << c.name;
      EXPECT_EQ(answer.contentRange, c.wantContentRange) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.reply) << c.name;
    EXPECT_EQ(static_cast<int>(answer.reply->Status()), c.wantStatus) << c.name;
    std::string wire = Wire(*answer.reply);
    http::response_parser<http::string_body> parser;
    // Without eager the parser stops after the header, and the single put below would leave the
    // body unread.
    parser.eager(true);
    // A HEAD reply announces a Content-Length but sends no body; unless told to skip it, the
    // parser would wait for those bytes.
    if (c.method == http::verb::head || c.wantStatus == 304) parser.skip(true);
    beast::error_code ec;
    parser.put(asio::buffer(wire), ec);
    ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    auto& response = parser.get();
    if (c.wantBody != nullptr) {
      EXPECT_EQ(response.body(), c.wantBody) << c.name;
    }
    // A missing field reads as an empty string, which is why "" in the table stands for no
    // Content-Range.
    EXPECT_EQ(std::string(response[http::field::content_range]), c.wantContentRange) << c.name;
    // The 304 reply is built without a Content-Type, so these checks are left to the other
    // statuses.
    if (c.wantStatus != 304) {
      EXPECT_EQ(response[http::field::content_type], "text/css; charset=utf-8") << c.name;
      EXPECT_EQ(response[http::field::last_modified], HttpDate(1000)) << c.name;
    }
    if (c.method == http::verb::head) {
      // The whole file should announce 10 and the range 2-3 should announce 2, although neither
      // sends a body.
      EXPECT_NE(response[http::field::content_length], "0")
          << c.name << ": HEAD tells the GET length";
    }
  }
}

// Gives each test its own folder tree: a web root with one real file and two links, and a file
// beside the root that must stay unreachable.
class DiskFileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array,
    // and it is copied to base_ after the call.
    char pattern[] = "/tmp/tarnwick-static-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    std::filesystem::create_directories(base_ + "/web/css");
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // test reads it.
    std::ofstream(base_ + "/web/css/a.css") << "body{}";
    std::ofstream(base_ + "/secret.txt") << "secret";
    std::filesystem::create_symlink(base_ + "/secret.txt", base_ + "/web/css/link.css");
    std::filesystem::create_symlink(base_ + "/web/css/a.css", base_ + "/web/css/inside.css");
  }
  // remove_all deletes links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(base_); }
  std::string base_;
};

TEST_F(DiskFileSourceTest, ServesFilesBelowTheRootOnly) {
  DiskFileSource source(base_ + "/web");
  auto file = source.Read("css/a.css");
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->content, "body{}");
  EXPECT_TRUE(file->modified.has_value());
  EXPECT_TRUE(source.Read("css/inside.css")) << "a link that stays inside is fine";

  // The paths are refused at different steps of Read: the missing file when it is resolved, the
  // folder, with or without a slash, by the regular-file test, and link.css because it resolves to
  // secret.txt outside the root.
  for (const char* rel : {"css/missing.css", "css", "css/", "css/link.css"}) {
    EXPECT_FALSE(source.Read(rel)) << rel;
  }
}

// The entries carry a leading slash and the calls do not, so a hit proves that the source adds it.
// The folder name "css" finds nothing, since lookup is by whole path.
TEST(BundleFileSourceTest, LooksPathsUpWithALeadingSlash) {
  static const AssetFile kFiles[] = {{"/css/a.css", "body{}", 5}, {"/dashboard.html", "<p>", 6}};
  auto bundle = AssetBundle::FromFiles(kFiles, 2);
  ASSERT_TRUE(bundle);
  BundleFileSource source(*bundle);
  auto file = source.Read("css/a.css");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->content, "body{}");
  EXPECT_EQ(file->modified, 5);
  EXPECT_FALSE(source.Read("css/b.css"));
  EXPECT_FALSE(source.Read("css"));

  // Find returns a single entry for a path, so a table that names one path twice has to be
  // refused. An argument of 0 is expected to fail as well.
  static const AssetFile kTwice[] = {{"/a", "1", 0}, {"/a", "2", 0}};
  EXPECT_FALSE(AssetBundle::FromFiles(kTwice, 2));
  EXPECT_FALSE(AssetBundle::FromFiles(kTwice, 0));
}

TEST(BundleFileSourceTest, CompiledBundleHoldsTheWebFolder) {
  auto bundle = AssetBundle::Open();
  ASSERT_TRUE(bundle) << bundle.error().Message();
  for (const char* path :
       {"/dashboard.html", "/login.html", "/error.html", "/internal/tarnwick.res.js",
        "/css/tarnwick.css", "/js/tarnwick.js", "/images/favicon.ico", "/images/loading1.gif",
        "/images/logoinspect.svg"}) {
    EXPECT_NE(bundle->Find(path), nullptr) << path;
  }
  // Whatever the bundle holds can be read through BundleFileSource, so package metadata is
  // expected to be absent.
  EXPECT_EQ(bundle->Find("/node_modules/jquery/package.json"), nullptr);
  EXPECT_EQ(bundle->Find("/package.json"), nullptr);
}

}  // namespace
}  // namespace tarnwick::server
