// The log endpoints and the follow socket end to end: the real service,
// real HTTP and WebSocket, real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "testing/http_test_client.h"
#include "testing/peer_servers.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/ws_test_client.h"

namespace tarnwick::server {
namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::WriteFile;
using testing::Fetch;
using testing::ServiceProcess;
using testing::WsClient;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;

using testing::Query;

// The stream closes on return and so flushes the text: a follower can see the whole line once the
// call is done.
void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Builds a descriptor with a user but no password, for tests of what the service answers without
// ever reaching a server.
sources::LogDescriptor Remote(sources::LogProtocol protocol, std::string path) {
  sources::LogDescriptor descriptor;
  descriptor.protocol = protocol;
  descriptor.path = std::move(path);
  // Loopback, on a port where nothing listens: a connection is refused at
  // once, and no test traffic leaves the machine.
  descriptor.server = "127.0.0.1";
  descriptor.port = 9;
  descriptor.user = "reader";
  return descriptor;
}

// One service for the whole suite: files in a folder of its own, one
// source of each kind.
class LogEndpoints : public ::testing::Test {
 protected:
  // Runs once before the first test. Files and sources are in place before Start(), and the tests
  // then share them, so a test that changes a file needs one that no other test measures.
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    logs_ = service_->Folder() + "/logs";
    fs::create_directories(logs_ + "/sub");
    // The offsets the tests expect come from these lengths: 11 + 12 + 12 bytes with the newlines,
    // so the lines start at 0, 11 and 23 and the file has 35 bytes.
    WriteFile(logs_ + "/app.log", "first INFO\nsecond WARN\nthird ERROR\n");
    WriteFile(logs_ + "/other.log", "other DEBUG\n");
    // Lies in the folder but does not end in ".log", so the folder source must neither list nor
    // serve it.
    WriteFile(logs_ + "/notes.txt", "not listed\n");
    WriteFile(logs_ + "/sub/deep.log", "deeper\n");
    // The literal is split because a hex escape takes as many hex digits as follow it: in one
    // piece, "\xffb" would read the b as part of the escape.
    WriteFile(logs_ + "/bad-utf8.log",
              "a\xff"
              "b\xc3\n");
    // One level above logs_ and in no source. It exists, so a refusal to serve it comes from the
    // ownership check and not from a missing file.
    WriteFile(service_->Folder() + "/secret.log", "secret\n");
    // The fixed seed gives the same 4096 bytes on every run, so whether they pass for text does
    // not change from run to run.
    std::string noise(4096, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(logs_ + "/random.log", noise);
    // Kept for the follow test, which appends to it. It starts with 4 + 4 + 6 = 14 bytes.
    WriteFile(logs_ + "/follow.log", "one\ntwo\nthree\n");
    // In a folder of its own, since its test deletes and recreates the file, and the folder source
    // must not see that in its listing.
    fs::create_directories(logs_ + "/rotating");
    WriteFile(logs_ + "/rotating/app.log", "old 1\nold 2\n");

    // The tests pick a source by its position in this list, so a new one belongs at the end, with
    // the count below raised to match.
    ids_ = service_->AddSources({
        testing::LocalSource(logs_ + "/app.log"),               // 0: a single file
        testing::LocalSource(logs_ + "/"),                      // 1: a folder
        testing::LocalSource(logs_ + "/random.log"),            // 2: random bytes
        Remote(sources::LogProtocol::kSftp, "/var/log/x.log"),  // 3: no fetcher
        Remote(sources::LogProtocol::kSsh, "/var/log/y.log"),   // 4
        testing::LocalSource(logs_ + "/bad-utf8.log"),          // 5
        testing::LocalSource(logs_ + "/follow.log"),            // 6
        testing::LocalSource(logs_ + "/rotating/app.log"),      // 7
    });
    ASSERT_EQ(ids_.size(), 8u);
    ASSERT_TRUE(service_->Start()) << service_->Failure();
  }
  // The suite holds the service through a raw pointer, so it has to be deleted here, after the
  // last test.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  static int Port() { return service_->Port(); }

  // The parameters travel in the query string even though the method is POST. The raw exchange is
  // returned so that refusals, which carry no JSON, can be checked too.
  static testing::Exchange GetLines(
      const std::vector<std::pair<std::string, std::string>>& params) {
    return Fetch(Port(), http::verb::post, "/tarnwick/rest/getLines" + Query(params));
  }
  // For answers that must be 200. The check is EXPECT because ASSERT needs a function returning
  // void; on a refusal with an empty body json::parse then throws, which ends the test.
  static json::object GetLinesJson(const std::vector<std::pair<std::string, std::string>>& params) {
    auto answer = GetLines(params);
    EXPECT_EQ(answer.response.result_int(), 200);
    return json::parse(answer.response.body()).as_object();
  }

  // Static, because SetUpTestSuite fills them before any fixture object exists and gtest makes a
  // new object for each test.
  static inline ServiceProcess* service_ = nullptr;
  static inline std::string logs_;
  static inline std::vector<std::string> ids_;
};

TEST_F(LogEndpoints, RoutesAndMethods) {
  struct Case {
    http::verb method;
    std::string target;
    int status;
  };
  // A known route called with the wrong method is 405, while an unknown path is 404. The 302 for
  // "/" is the service's own answer, so the client must not follow redirects.
  const Case cases[] = {
      {http::verb::get, "/", 302},
      {http::verb::get, "/nowhere", 404},
      {http::verb::post, "/tarnwick/rest/openLog", 405},
      {http::verb::get, "/tarnwick/rest/getLines", 405},
      {http::verb::get, "/tarnwick/css/missing.css", 404},
  };
  for (const Case& c : cases) {
    auto answer = Fetch(Port(), c.method, c.target);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.response.result_int(), c.status) << c.target;
  }
  std::string log = service_->ServiceLog();
  EXPECT_NE(log.find("Listening on 0.0.0.0:" + std::to_string(Port())), std::string::npos) << log;

  // The script is generated per request: the p of the query comes back inside its JSON, directly
  // before pageSize.
  auto script = Fetch(Port(), http::verb::get, "/tarnwick/js/res.js?p=reqs");
  EXPECT_EQ(script.response[http::field::content_type], "application/javascript");
  EXPECT_NE(script.response.body().find(R"(,"p":"reqs","pageSize":10)"), std::string::npos)
      << script.response.body();
}

TEST_F(LogEndpoints, GetLinesRefusesBadNumbersWithAnEmptyBody) {
  // The rows cover text that is no number, a missing count, and values just outside a range:
  // 99999999999 is above the 2147483647 that still passes, 4611686018427387905 is 2^62 + 1, and
  // 1001 is one above the top of a seek. The range depends on the action: -1 is an accepted offset
  // for "forward" but refused for "seek". The limit of 1000 also holds with the action spelled
  // "Seek".
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "abc"}, {"from", "0"}},
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"from", "0"}},
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "10"}, {"from", "x"}},
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "99999999999"}, {"from", "0"}},
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "-1"}, {"from", "0"}},
      {{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "5"}, {"from", "-2"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "4611686018427387905"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "9223372036854775807"},
       {"action", "backward"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "-9223372036854775808"},
       {"action", "seek"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "-1"},
       {"action", "seek"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "1001"},
       {"action", "Seek"}},
      {{"id", ids_[0]},
       {"file", logs_ + "/app.log"},
       {"lineCount", "5"},
       {"from", "-2"},
       {"action", "searchForward"},
       {"search", "x"}},
  };
  for (const auto& params : cases) {
    auto answer = GetLines(params);
    // Joins the parameters into a label, since a failure inside the loop would not otherwise say
    // which row it belongs to.
    std::string row;
    for (const auto& [key, value] : params) row += key + "=" + value + " ";
    EXPECT_EQ(answer.response.result_int(), 400) << row;
    // The status alone carries the refusal; there is no JSON with a reason, unlike the notFound
    // answers.
    EXPECT_EQ(answer.response.body(), "") << row;
  }
}

// The numbers at the edges of their ranges are read: a seek from 0 to
// 1000, offsets from -1 to 2^62, a line count from 0 up (capped).
TEST_F(LogEndpoints, GetLinesReadsNumbersAtTheEdgesOfTheirRanges) {
  // lines is the expected number of lines, and 0 means "not checked" rather than "none": those
  // rows ask just for status 200 and ok. An offset of 2^62, far past the 35 bytes of the file,
  // still yields a page of two lines.
  const struct {
    std::string lineCount, from, action;
    size_t lines;
  } cases[] = {
      {"2", "0", "seek", 2},         {"2", "1000", "seek", 2},
      {"2", "500", "seek", 0},       {"2", "-1", "forward", 2},
      {"2", "-1", "backward", 0},    {"2", "4611686018427387904", "forward", 2},
      {"2147483647", "0", "end", 0}, {"0", "0", "forward", 0},
  };
  for (const auto& c : cases) {
    auto answer = GetLines({{"id", ids_[0]},
                            {"file", logs_ + "/app.log"},
                            {"lineCount", c.lineCount},
                            {"from", c.from},
                            {"action", c.action}});
    const std::string row = c.action + " from=" + c.from + " lineCount=" + c.lineCount;
    ASSERT_EQ(answer.response.result_int(), 200) << row;
    json::object page = json::parse(answer.response.body()).as_object();
    EXPECT_TRUE(page.at("ok").as_bool()) << row;
    // Skips the rows whose count is left open, such as the seek to 500, where the page size is not
    // part of what this test pins down.
    if (c.lines > 0) {
      EXPECT_EQ(page.at("lines").as_array().size(), c.lines) << row;
    }
  }
}

// Whole pages are compared as serialized text. Boost.JSON keeps members in the order they were
// parsed, so this also fixes their order, not just their values.
TEST_F(LogEndpoints, GetLinesReadsPagesOfALocalFile) {
  json::object page = GetLinesJson({{"id", ids_[0]},
                                    {"file", logs_ + "/app.log"},
                                    {"lineCount", "2"},
                                    {"from", "0"},
                                    {"action", "forward"}});
  // s and e are the offsets of the first and last byte of a line's text, without its newline.
  // "second WARN" has 11 bytes, so it runs from 11 to 21; byte 22 is the newline, and the third
  // line starts at 23.
  EXPECT_EQ(json::serialize(page),
            R"({"ok":true,"reason":"","lines":[{"v":"first INFO","l":"I","s":0,"e":9},)"
            R"({"v":"second WARN","l":"W","s":11,"e":21}],"size":35})");

  // With "end" the page is taken from the back of the file although from is 0: one line gives the
  // third, from 23 to 33.
  json::object end = GetLinesJson({{"id", ids_[0]},
                                   {"file", logs_ + "/app.log"},
                                   {"lineCount", "1"},
                                   {"from", "0"},
                                   {"action", "end"}});
  EXPECT_EQ(json::serialize(end["lines"]), R"([{"v":"third ERROR","l":"E","s":23,"e":33}])");

  // The lower-case "warn" has to find "WARN", so the search ignores case; the line it finds is the
  // one at offset 11.
  json::object found = GetLinesJson({{"id", ids_[0]},
                                     {"file", logs_ + "/app.log"},
                                     {"lineCount", "1"},
                                     {"from", "0"},
                                     {"action", "searchForward"},
                                     {"search", "warn"}});
  EXPECT_EQ(found["lines"].as_array().at(0).as_object().at("s").as_int64(), 11);
}

TEST_F(LogEndpoints, GetLinesAnswersNotFoundOrBinary) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
    std::string reason;
    bool transient = false;  // the answer says the failure may pass
  };
  // A real, readable file. The answers for it must look the same as those for a file that does not
  // exist.
  const std::string secret = service_->Folder() + "/secret.log";
  // Each row names a source and a file that do not belong together or cannot be read now. All come
  // back as status 200 with a reason in the JSON, and nearly all share "notFound", which does not
  // tell an unknown source from a file outside it. The SSH row differs by being marked as a
  // failure that may pass, and the random bytes by "binaryFile".
  const Case cases[] = {
      {"unknown id", {{"id", "nosuchid"}, {"file", logs_ + "/app.log"}}, "notFound"},
      {"empty id", {{"file", logs_ + "/app.log"}}, "notFound"},
      {"another file through a single-file source",
       {{"id", ids_[0]}, {"file", secret}},
       "notFound"},
      {"a file outside the folder source", {{"id", ids_[1]}, {"file", secret}}, "notFound"},
      {"climbing out of the folder source",
       {{"id", ids_[1]}, {"file", logs_ + "/../secret.log"}},
       "notFound"},
      {"a file the folder does not list",
       {{"id", ids_[1]}, {"file", logs_ + "/notes.txt"}},
       "notFound"},
      {"a sub-folder's file", {{"id", ids_[1]}, {"file", logs_ + "/sub/deep.log"}}, "notFound"},
      {"a download that does not exist", {{"id", ids_[3]}, {"file", "/var/log/x.log"}}, "notFound"},
      {"over SSH, not readable yet",
       {{"id", ids_[4]}, {"file", "/var/log/y.log"}},
       "notFound",
       true},
      {"random bytes, first page",
       {{"id", ids_[2]}, {"file", logs_ + "/random.log"}},
       "binaryFile"},
  };
  for (const Case& c : cases) {
    auto params = c.params;
    // Valid numbers are added to every row, because a bad or missing one is answered with 400 and
    // an empty body, and the reason would never be seen.
    params.push_back({"lineCount", "10"});
    params.push_back({"from", "0"});
    json::object page = GetLinesJson(params);
    // Checked in both directions: a lasting failure must not carry the member at all, not even as
    // false.
    EXPECT_EQ(page.contains("transient"), c.transient) << c.name << ": " << json::serialize(page);
    if (c.transient) {
      EXPECT_TRUE(page["transient"].as_bool()) << c.name;
      EXPECT_FALSE(page["cause"].as_string().empty()) << c.name;
      // With the two extra members gone, the rest must equal the plain answer. Boost.JSON's erase
      // moves the last member into the gap, so the order of the others survives as long as these
      // two stand at the end of the object.
      page.erase("transient");
      page.erase("cause");
    }
    EXPECT_EQ(json::serialize(page),
              R"({"ok":false,"reason":")" + c.reason + R"(","lines":null,"size":0})")
        << c.name;
  }
  // The page says no more than "binaryFile"; the sentence meant for people goes to the user log.
  std::string userLog = service_->UserLog();
  EXPECT_NE(
      userLog.find("Log file 'local:" + logs_ + "/random.log' does not seem to contain text."),
      std::string::npos)
      << userLog;
  // Looks for the content of secret.log, the word with its newline. The path of the file may well
  // appear in the log, so the word alone would be too strict.
  EXPECT_EQ(userLog.find("secret\n"), std::string::npos);
}

// The text check guards the first page alone. The same file that is refused from offset 0 is
// served from the end and from offset 5; the lines are left unchecked because the bytes are noise.
TEST_F(LogEndpoints, RandomBytesAreServedPastTheFirstPage) {
  for (auto params : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"action", "end"}, {"from", "0"}}, {{"action", "forward"}, {"from", "5"}}}) {
    // params is a copy of the row, so the shared parameters can be added to it.
    params.push_back({"id", ids_[2]});
    params.push_back({"file", logs_ + "/random.log"});
    params.push_back({"lineCount", "3"});
    json::object page = GetLinesJson(params);
    EXPECT_TRUE(page["ok"].as_bool());
    EXPECT_EQ(page["size"].as_int64(), 4096);
  }
}

TEST_F(LogEndpoints, InvalidUtf8IsSentAsReplacementCharacters) {
  // The last page skips the text check, which this file would fail.
  json::object page = GetLinesJson({{"id", ids_[5]},
                                    {"file", logs_ + "/bad-utf8.log"},
                                    {"lineCount", "5"},
                                    {"from", "0"},
                                    {"action", "end"}});
  ASSERT_EQ(page["lines"].as_array().size(), 1u);
  // 0xFF occurs nowhere in UTF-8, and 0xC3 needs a continuation byte but the line ends there. Each
  // becomes one U+FFFD (EF BF BD), and a and b stay. Parsing the page is a test in itself, since
  // json::parse rejects invalid UTF-8 by default.
  EXPECT_EQ(page["lines"].as_array()[0].as_object()["v"].as_string(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST_F(LogEndpoints, TheUserLogIsReadWhateverTheFileSays) {
  // A refused open writes the user log its first line, if it had none.
  Fetch(Port(), http::verb::get,
        "/tarnwick/rest/openLog" + Query({{"id", "nosuchid"}, {"file", "/x.log"}}));
  // The id "log" selects the user log itself, and file is then ignored: the path given here must
  // have no effect on what is read.
  json::object page =
      GetLinesJson({{"id", "log"}, {"file", "/etc/passwd"}, {"lineCount", "3"}, {"from", "0"}});
  ASSERT_TRUE(page["ok"].as_bool()) << json::serialize(page);
  ASSERT_FALSE(page["lines"].as_array().empty());
  // Compares with the file on disk, so nothing may write to the user log between the request and
  // this line.
  EXPECT_EQ(page["size"].as_int64(),
            static_cast<int64_t>(fs::file_size(service_->DataPath() + "/user.log")));
  // "root:" is how an entry of /etc/passwd typically begins; finding it would mean that the file
  // parameter had been followed.
  EXPECT_EQ(json::serialize(page).find("root:"), std::string::npos);
}

TEST_F(LogEndpoints, OpenLog) {
  struct Case {
    std::string name;
    std::string id;
    std::string file;
    int status;
    std::string body;
  };
  // A file that cannot be opened is a 200 with a reason, while a protocol without a fetcher is a
  // 400 with no body. The SSH source is ready at once because nothing is downloaded for it,
  // although getLines cannot read it yet. For a local file ready means that pages can be asked for
  // now.
  const Case cases[] = {
      {"own file", ids_[0], logs_ + "/app.log", 200, R"({"ok":true,"ready":true,"reason":""})"},
      {"listed file of a folder", ids_[1], logs_ + "/other.log", 200,
       R"({"ok":true,"ready":true,"reason":""})"},
      {"unknown id", "nosuchid", "/x.log", 200,
       R"({"ok":false,"ready":false,"reason":"notFound"})"},
      {"foreign file", ids_[0], "/etc/passwd", 200,
       R"({"ok":false,"ready":false,"reason":"notFound"})"},
      {"missing file of the folder", ids_[1], logs_ + "/gone.log", 200,
       R"({"ok":false,"ready":false,"reason":"notFound"})"},
      {"SSH, ready at once", ids_[4], "/var/log/y.log", 200,
       R"({"ok":true,"ready":true,"reason":""})"},
      {"SFTP, no fetcher", ids_[3], "/var/log/x.log", 400, ""},
  };
  for (const Case& c : cases) {
    // skipRecentList is sent with each row, including the refused ones.
    auto answer = Fetch(Port(), http::verb::get,
                        "/tarnwick/rest/openLog" +
                            Query({{"id", c.id}, {"file", c.file}, {"skipRecentList", "true"}}));
    EXPECT_EQ(answer.response.result_int(), c.status) << c.name;
    EXPECT_EQ(answer.response.body(), c.body) << c.name;
  }
  // Every refusal names its cause.
  for (const std::string& line : std::vector<std::string>{
           "Unable to open file: '/x.log': no such log source",
           "Unable to open file: 'local:" + logs_ + "/passwd': not a file of this source",
           "Unable to open file: 'local:" + logs_ + "/gone.log': open " + logs_ +
               "/gone.log: No such file or directory",
       }) {
    EXPECT_NE(service_->UserLog().find(line), std::string::npos) << line << "\n"
                                                                 << service_->UserLog();
  }
  // The unsupported protocol is looked for in the service log, because the 400 above has no body
  // that could name it.
  EXPECT_NE(service_->ServiceLog().find("Error opening log: Unsupported protocol: SFTP"),
            std::string::npos);
}

TEST_F(LogEndpoints, ListFiles) {
  // Returns the raw body so that the order of members and of file names is part of each
  // comparison.
  auto list = [](const std::string& id) {
    auto answer = Fetch(Port(), http::verb::post, "/tarnwick/rest/listFiles" + Query({{"id", id}}));
    EXPECT_EQ(answer.response.result_int(), 200);
    return answer.response.body();
  };
  // The list is exact and sorted: notes.txt and the folders sub and rotating are left out. Any
  // other ".log" file left in logs_ by a test would make this fail.
  EXPECT_EQ(
      list(ids_[1]),
      R"({"ok":true,"ready":true,"reason":"","files":["app.log","bad-utf8.log","follow.log","other.log","random.log"]})");
  // A single-file source has no listing, which is null and not an empty array.
  EXPECT_EQ(list(ids_[0]), R"({"ok":true,"ready":true,"reason":"","files":null})");
  EXPECT_EQ(list("nosuchid"), R"({"ok":false,"ready":false,"reason":"notFound","files":null})");
  // ok is false but ready is true: the attempt is over, so a client that polls until ready stops
  // instead of waiting for a listing that will not come.
  EXPECT_EQ(list(ids_[3]),
            R"({"ok":false,"ready":true,"reason":"Unsupported protocol: SFTP","files":null})");
  EXPECT_NE(service_->UserLog().find("Unable to list files."), std::string::npos);
}

TEST_F(LogEndpoints, ExportServesTheFileAsADownload) {
  const std::string target =
      "/tarnwick/rest/exportLog" + Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}});
  // Fetches the file without a range first, since the part and the unchanged request below are
  // measured against this answer.
  auto whole = Fetch(Port(), http::verb::get, target);
  ASSERT_EQ(whole.response.result_int(), 200);
  EXPECT_EQ(whole.response.body(), ReadFile(logs_ + "/app.log"));
  EXPECT_EQ(whole.response[http::field::content_type], "text/plain");
  EXPECT_EQ(whole.response[http::field::content_disposition],
            "attachment; filename=\"app.log\"; filename*=UTF-8''app.log");
  // Kept to be sent back below as If-Modified-Since. The file is not written to between the
  // requests, so the second one must be answered with 304.
  std::string modified(whole.response[http::field::last_modified]);
  EXPECT_FALSE(modified.empty());

  // Both ends of a byte range are included: 11-16 is six bytes, "second", which start right after
  // the 11 bytes of the first line. The 35 in the answer is the size of the whole file.
  auto part = Fetch(Port(), http::verb::get, target, {{"Range", "bytes=11-16"}});
  EXPECT_EQ(part.response.result_int(), 206);
  EXPECT_EQ(part.response.body(), "second");
  EXPECT_EQ(part.response[http::field::content_range], "bytes 11-16/35");

  auto unchanged = Fetch(Port(), http::verb::get, target, {{"If-Modified-Since", modified}});
  EXPECT_EQ(unchanged.response.result_int(), 304);

  // An export is fetched by the browser as a file, so a refusal is a plain 404 and not the 200
  // with a reason that getLines gives for the same pairs.
  for (const auto& [id, file] :
       std::vector<std::pair<std::string, std::string>>{{ids_[0], "/etc/passwd"},
                                                        {ids_[1], logs_ + "/../secret.log"},
                                                        {"nosuchid", logs_ + "/app.log"},
                                                        {ids_[3], "/var/log/x.log"}}) {
    auto refused = Fetch(Port(), http::verb::get,
                         "/tarnwick/rest/exportLog" + Query({{"id", id}, {"file", file}}));
    EXPECT_EQ(refused.response.result_int(), 404) << file;
  }
}

TEST_F(LogEndpoints, ExportNamesCannotInjectHeaders) {
  // Linux allows any byte but "/" and NUL in a file name, so a quote and a line break are
  // possible. Copied as they are, CR LF would end the header and start one named X-Evil.
  const std::string odd = logs_ + "/we\"ird\r\nX-Evil: 1.log";
  WriteFile(odd, "x\n");
  // The folder source lists it (it ends in ".log").
  auto answer = Fetch(Port(), http::verb::get,
                      "/tarnwick/rest/exportLog" + Query({{"id", ids_[1]}, {"file", odd}}));
  // Removed before the first ASSERT, which could leave the test early; a leftover file would show
  // up in the listing that ListFiles compares exactly.
  fs::remove(odd);
  ASSERT_EQ(answer.response.result_int(), 200);
  EXPECT_EQ(answer.response.find("X-Evil"), answer.response.end());
  // The quoted name loses the quote, CR and LF and keeps the rest. The encoded one keeps all of
  // them: %22, %0D%0A, and also %3A for the colon and %20 for the space.
  EXPECT_EQ(answer.response[http::field::content_disposition],
            "attachment; filename=\"weirdX-Evil: 1.log\"; "
            "filename*=UTF-8''we%22ird%0D%0AX-Evil%3A%201.log");
}

TEST_F(LogEndpoints, LogError) {
  // Both messages get the same answer, but just the known one is turned into a sentence in the
  // user log. An unknown text is dropped, so a client cannot write words of its own there.
  for (const std::string msg : {"tooManyOpenTabs", "somethingElse"}) {
    auto answer =
        Fetch(Port(), http::verb::post, "/tarnwick/rest/logError" + Query({{"msg", msg}}));
    EXPECT_EQ(answer.response.body(), R"({"ok":true,"msg":"","cause":""})");
  }
  std::string userLog = service_->UserLog();
  EXPECT_NE(userLog.find("] Too many open tabs."), std::string::npos) << userLog;
  EXPECT_EQ(userLog.find("somethingElse"), std::string::npos);
}

TEST_F(LogEndpoints, WebSocketRefusalsComeBeforeAnyUpgrade) {
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Host and port as the client connects to them; an Origin has to match these and the scheme.
  const std::string own = "127.0.0.1:" + std::to_string(Port());
  // The two sockets divide the sources: tail refuses one that is downloaded, and fetchStatus
  // refuses one that is read in place, both with 404. In the three origin rows one part differs at
  // a time, the host, the port or the scheme, and each difference is enough for a 403 although id,
  // file and count are good.
  const Case cases[] = {
      {"tail: bad line count",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "abc"}}),
       {},
       400},
      {"tail: negative line count",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "-1"}}),
       {},
       400},
      {"tail: unknown id",
       "/tarnwick/rest/tail" + Query({{"id", "nosuchid"}, {"lineCount", "5"}}),
       {},
       404},
      {"tail: foreign file",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", "/etc/passwd"}, {"lineCount", "5"}}),
       {},
       404},
      {"tail: a downloaded protocol",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[3]}, {"file", "/var/log/x.log"}, {"lineCount", "5"}}),
       {},
       404},
      {"tail: another origin",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "5"}}),
       {{"Origin", "http://evil.example:" + std::to_string(Port())}},
       403},
      {"tail: another port",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "5"}}),
       {{"Origin", "http://127.0.0.1:1"}},
       403},
      {"tail: another scheme",
       "/tarnwick/rest/tail" +
           Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "5"}}),
       {{"Origin", "https://" + own}},
       403},
      {"fetchStatus: local source",
       "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}}),
       {},
       404},
      {"fetchStatus: unknown id",
       "/tarnwick/rest/fetchStatus" + Query({{"id", "nosuchid"}}),
       {},
       404},
  };
  for (const Case& c : cases) {
    WsClient client(Port(), c.target, c.headers);
    // The refusal is an ordinary HTTP status in place of the handshake, so the client sees the
    // reason as a number and never holds an open socket.
    EXPECT_FALSE(client.Open()) << c.name;
    EXPECT_EQ(client.RefusalStatus(), c.status) << c.name;
  }
  // The counterpart of the 403 rows: the same request with a matching Origin opens, so it was the
  // header that decided there.
  WsClient sameOrigin(
      Port(),
      "/tarnwick/rest/tail" +
          Query({{"id", ids_[0]}, {"file", logs_ + "/app.log"}, {"lineCount", "5"}}),
      {{"Origin", "http://" + own}});
  EXPECT_TRUE(sameOrigin.Open());
}

TEST_F(LogEndpoints, FollowDeliversTheLastPageThenAppendedLines) {
  const std::string file = logs_ + "/follow.log";
  // Two of the three lines are asked for, so the first page starts at "two", offset 4, and skips
  // "one".
  WsClient client(
      Port(), "/tarnwick/rest/tail" + Query({{"id", ids_[6]}, {"file", file}, {"lineCount", "2"}}));
  ASSERT_TRUE(client.Open()) << client.RefusalStatus();
  EXPECT_EQ(client.Subprotocol(), "tarnwick");
  // The first page is read before anything is appended. Otherwise the new line could already be
  // part of it, and no second message would have to follow.
  auto first = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  // Neither line contains a level word, and both are reported as "I".
  EXPECT_EQ(
      *first,
      R"({"ok":true,"reason":"","lines":[{"v":"two","l":"I","s":4,"e":6},{"v":"three","l":"I","s":8,"e":12}],"size":14})");
  Append(file, "four ERROR\n");
  auto next = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(next);
  // Just the new line is sent. It starts where the old file ended, at 14, and its 11 bytes with
  // the newline bring the size to 25.
  EXPECT_EQ(
      *next,
      R"({"ok":true,"reason":"","lines":[{"v":"four ERROR","l":"E","s":14,"e":23}],"size":25})");
  client.Close();
}

// A log rotated by deleting it and creating it again: the socket says the
// file is empty while it is gone and follows the new file from its start.
TEST_F(LogEndpoints, FollowOutlivesADeletedAndRecreatedFile) {
  const std::string file = logs_ + "/rotating/app.log";
  WsClient client(
      Port(), "/tarnwick/rest/tail" + Query({{"id", ids_[7]}, {"file", file}, {"lineCount", "5"}}));
  ASSERT_TRUE(client.Open()) << client.RefusalStatus();
  // Waits until the old content has arrived, which shows that the follower had the file open to
  // follow before it is deleted.
  auto first = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("v":"old 2")"), std::string::npos) << *first;
  fs::remove(file);
  // Read before the file is written again: if the new file came too soon, the follower might never
  // notice the gap, and the empty page would be missing.
  auto gone = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, R"({"ok":true,"reason":"","lines":[],"size":0})");
  WriteFile(file, "new 1 WARN\n");
  auto back = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(back);
  // Offsets start again at 0. The new file has 11 bytes, fewer than the 12 of the old one, and
  // nothing of the old position is left.
  EXPECT_EQ(
      *back,
      R"({"ok":true,"reason":"","lines":[{"v":"new 1 WARN","l":"W","s":0,"e":9}],"size":11})");
  Append(file, "new 2\n");
  auto next = client.ReadText(std::chrono::seconds(5));
  ASSERT_TRUE(next);
  // The second line follows at 11. Without a level word it is "I" and does not take over the "W"
  // of the line before it.
  EXPECT_NE(next->find(R"("v":"new 2","l":"I","s":11)"), std::string::npos) << *next;
  client.Close();
}

TEST_F(LogEndpoints, FetchStatusClosesWhenTheDownloadCannotStart) {
  // The handshake succeeds because this source is of a kind that is downloaded; that its protocol
  // has no fetcher comes out after the upgrade.
  WsClient client(
      Port(), "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[3]}, {"file", "/var/log/x.log"}}));
  ASSERT_TRUE(client.Open()) << client.RefusalStatus();
  // No status message is sent before the close, so a client learns of this failure from the close
  // itself.
  EXPECT_FALSE(client.ReadText(std::chrono::seconds(5)));
  EXPECT_TRUE(client.Closed());
  // A download that completes closes with 1000 instead, so the code tells the two endings apart.
  EXPECT_EQ(client.CloseCode(), 0);
  EXPECT_NE(service_->ServiceLog().find("Error status remote fetch: Unsupported protocol: SFTP"),
            std::string::npos);
}

// A search over a large file is still running when the service stops: the
// server gives up on it at the deadline and the data file is closed after.
TEST(LogEndpointsShutdown, StopsWithASearchInFlight) {
  // A service of its own, since the test stops it and reads its log afterwards.
  ServiceProcess service;
  const std::string big = service.Folder() + "/big.log";
  { std::ofstream out(big, std::ios::binary); }
  // resize_file needs an existing file, which the block above creates and closes. The shift is
  // done in int64_t because 256 << 30, or 2^38, does not fit a 32-bit int.
  fs::resize_file(big, int64_t{256} << 30);  // sparse: no disk space used
  std::vector<std::string> ids = service.AddSources({testing::LocalSource(big)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  // Fetch blocks until it has an answer, so it runs on a second thread while this one stops the
  // service. The result is ignored, as the server may drop the request. The search begins at 1,
  // past the first page, which is where the text check applies to a file of zero bytes.
  std::thread search([&] {
    Fetch(service.Port(), http::verb::post,
          "/tarnwick/rest/getLines" + Query({{"id", ids[0]},
                                             {"file", big},
                                             {"lineCount", "10"},
                                             {"from", "1"},
                                             {"action", "searchForward"},
                                             {"search", "needle"}}));
  });
  // Gives the request time to arrive and the search time to begin; with no pause, Stop() could win
  // and there would be nothing in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // EXPECT and not ASSERT: returning before join() would destroy a running thread object, which
  // ends the whole test program.
  EXPECT_EQ(service.Stop(), 0);
  search.join();
  std::string log = service.ServiceLog();
  size_t stopped = log.find("HTTP server stopped");
  size_t closed = log.find("Closing data file");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stopped, closed);
  // Giving up on the search is part of a normal stop and must not be logged as an error.
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// FTP sources against a real FTP server on 127.0.0.1: opening downloads
// into the cache with progress over fetchStatus, then pages and exports
// read the copy.
class FtpLogEndpoints : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "reader";
  // An unusual text, so that finding it in a log can have no other source than the password
  // itself.
  static constexpr char kPassword[] = "ftp-s3cret";
  // At the test server's 256 KiB a second this takes about 2.3 seconds (600000 / 262144), long
  // enough to see progress and to cancel while the download runs.
  static constexpr int64_t kBigSize = 600000;

  // The FTP server is started before the sources are described, because they need the port it got.
  static void SetUpTestSuite() {
    root_ = new tarnwick::testing::TempDir();
    fs::create_directories(root_->Join("logs/sub"));
    WriteFile(root_->Join("logs/app.log"), "first INFO\nsecond WARN\n");
    WriteFile(root_->Join("logs/b.log"), "b ERROR\n");
    WriteFile(root_->Join("secret.log"), "secret\n");
    std::string big;
    // Adds whole lines until the text has reached kBigSize. The resize below can therefore only
    // shorten it, and the final newline makes it exactly 600000 bytes; the last line may be cut
    // short.
    for (int i = 0; big.size() < static_cast<size_t>(kBigSize); ++i)
      big += "line " + std::to_string(i) + " INFO\n";
    big.resize(static_cast<size_t>(kBigSize - 1));
    big += "\n";
    WriteFile(root_->Join("big.log"), big);
    ftp_ = new tarnwick::testing::FtpServer(root_->Path(), kUser, kPassword, /*dots=*/false,
                                            /*slow=*/true);
    service_ = new ServiceProcess();
    // Captures nothing: ftp_ and kUser are static. The password is a parameter so that one source
    // can be given a wrong one.
    auto source = [](std::string path, std::string password) {
      sources::LogDescriptor descriptor;
      descriptor.protocol = sources::LogProtocol::kFtp;
      descriptor.server = "127.0.0.1";
      descriptor.port = ftp_->Port();
      descriptor.user = kUser;
      descriptor.password = std::move(password);
      descriptor.path = std::move(path);
      return descriptor;
    };
    // Source 2 names the same server and path as source 0. A copy fetched with the right password
    // must not be served through it.
    ids_ = service_->AddSources({
        source("/big.log", kPassword),  // 0: one file
        source("/logs/", kPassword),    // 1: a folder
        source("/big.log", "wrong"),    // 2: a wrong password
    });
    ASSERT_TRUE(service_->Start()) << service_->Failure();
  }
  // Taken down in reverse order: the service first, since it may still be downloading, then the
  // FTP server, then the folder that server reads from.
  static void TearDownTestSuite() {
    delete service_;
    delete ftp_;
    delete root_;
  }

  static int Port() { return service_->Port(); }
  // Returns an empty object when the status is not 200, since there may be no JSON to parse. A
  // caller that looks up a member then gets null and fails its comparison.
  static json::object Get(http::verb method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& params) {
    auto answer = Fetch(Port(), method, path + Query(params));
    EXPECT_EQ(answer.response.result_int(), 200) << path;
    if (answer.response.result_int() != 200) return {};
    return json::parse(answer.response.body()).as_object();
  }
  static json::object Open(const std::string& id, const std::string& file) {
    return Get(http::verb::get, "/tarnwick/rest/openLog",
               {{"id", id}, {"file", file}, {"skipRecentList", "true"}});
  }
  // Asks for the first two lines of the file, which is enough to see whether a page can be read at
  // all and what size it reports.
  static json::object Lines(const std::string& id, const std::string& file) {
    return Get(
        http::verb::post, "/tarnwick/rest/getLines",
        {{"id", id}, {"file", file}, {"lineCount", "2"}, {"from", "0"}, {"action", "forward"}});
  }
  // The status messages of a download until the socket closes.
  static std::vector<json::object> Statuses(WsClient& client) {
    std::vector<json::object> messages;
    EXPECT_TRUE(client.Open()) << client.RefusalStatus();
    // Ends when no message comes, and the timeout starts anew for each one. Closed() below then
    // tells an orderly end from a socket that has merely gone quiet.
    while (auto text = client.ReadText(std::chrono::seconds(20)))
      messages.push_back(json::parse(*text).as_object());
    EXPECT_TRUE(client.Closed());
    return messages;
  }

  static inline tarnwick::testing::TempDir* root_ = nullptr;
  static inline tarnwick::testing::FtpServer* ftp_ = nullptr;
  static inline ServiceProcess* service_ = nullptr;
  static inline std::vector<std::string> ids_;
};

TEST_F(FtpLogEndpoints, OpeningReportsProgressThenPagesAndExports) {
  // openLog answers while the download is still running, hence ok without ready. This presumes
  // that the service has no copy of the file yet.
  json::object opened = Open(ids_[0], "/big.log");
  EXPECT_EQ(opened["ok"], true);
  EXPECT_EQ(opened["ready"], false);

  WsClient client(Port(),
                  "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[0]}, {"file", "/big.log"}}));
  std::vector<json::object> statuses = Statuses(client);
  // At least one progress message and the final one; the loop and the checks after it treat them
  // differently.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(client.CloseCode(), 1000);
  int64_t fetched = 0;
  // i + 1 leaves out the last message, the one that may say ready.
  for (size_t i = 0; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i]["ok"], true) << i;
    EXPECT_EQ(statuses[i]["ready"], false) << i;
    // The count never goes back but may stay the same, when no bytes came in between two messages.
    EXPECT_GE(statuses[i]["fetched"].as_int64(), fetched) << i;
    fetched = statuses[i]["fetched"].as_int64();
    // Strictly less: once all bytes are counted, the message has to be the final one.
    EXPECT_LT(fetched, kBigSize) << i;
  }
  json::object last = statuses.back();
  EXPECT_EQ(last["ok"], true);
  EXPECT_EQ(last["ready"], true);
  EXPECT_EQ(last["size"], kBigSize);
  EXPECT_EQ(last["fetched"], kBigSize);
  EXPECT_EQ(last["percent"].as_double(), 100.0);

  // Sent after the ready message, so the page is read from the finished copy.
  json::object page = Lines(ids_[0], "/big.log");
  EXPECT_EQ(page["ok"], true);
  EXPECT_EQ(page["size"], kBigSize);
  ASSERT_EQ(page["lines"].as_array().size(), 2u);
  EXPECT_EQ(page["lines"].as_array()[0].as_object()["v"], "line 0 INFO");

  auto exported =
      Fetch(Port(), http::verb::get,
            "/tarnwick/rest/exportLog" + Query({{"id", ids_[0]}, {"file", "/big.log"}}));
  EXPECT_EQ(exported.response.result_int(), 200);
  // Byte for byte the file the FTP server holds, so the copy is neither shortened nor has its line
  // ends converted.
  EXPECT_EQ(exported.response.body(), ReadFile(root_->Join("big.log")));
  EXPECT_NE(service_->ServiceLog().find("Downloading: ftp:127.0.0.1/big.log"), std::string::npos);
  // The line about the download names protocol, host and path; the password must not appear
  // anywhere in the service log.
  EXPECT_EQ(service_->ServiceLog().find(kPassword), std::string::npos);
}

TEST_F(FtpLogEndpoints, FetchAgainKeepsTheCopyReadableUntilTheNewOneIsComplete) {
  // Checks ok but not ready, because the answer depends on whether a copy is already there.
  ASSERT_EQ(Open(ids_[0], "/big.log")["ok"], true);
  WsClient first(Port(),
                 "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[0]}, {"file", "/big.log"}}));
  // Waits for the complete copy, as the rest of the test is about what happens to it while a new
  // one is fetched.
  ASSERT_EQ(Statuses(first).back()["ready"], true);

  json::object again =
      Get(http::verb::post, "/tarnwick/rest/refetchLog", {{"id", ids_[0]}, {"file", "/big.log"}});
  EXPECT_EQ(json::serialize(again), R"({"ok":true,"ready":false,"reason":""})");
  // The server sends 256 KiB a second: the new download runs for seconds,
  // and the copy already there is what a page reads meanwhile.
  json::object meanwhile = Lines(ids_[0], "/big.log");
  EXPECT_EQ(meanwhile["ok"], true);
  EXPECT_EQ(meanwhile["size"], kBigSize);
  // Opened while the new download runs. Its first message counts the bytes of that download, so
  // fetched is below the full size although a complete copy exists.
  WsClient second(Port(),
                  "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[0]}, {"file", "/big.log"}}));
  std::vector<json::object> statuses = Statuses(second);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front()["ready"], false);
  EXPECT_LT(statuses.front()["fetched"].as_int64(), kBigSize);
  EXPECT_EQ(statuses.back()["ready"], true);
  EXPECT_EQ(statuses.back()["fetched"], kBigSize);
  // The new copy has taken the place of the old one by now, and pages must still be readable.
  EXPECT_EQ(Lines(ids_[0], "/big.log")["ok"], true);
}

TEST_F(FtpLogEndpoints, CancelStopsADownloadAndKeepsACompleteCopy) {
  const std::vector<std::pair<std::string, std::string>> big{{"id", ids_[0]}, {"file", "/big.log"}};
  // A first download: cancelled, it ends as a failure that may pass.
  ASSERT_EQ(Open(ids_[0], "/big.log")["ready"], false);
  EXPECT_EQ(json::serialize(Get(http::verb::post, "/tarnwick/rest/cancelFetch", big)),
            R"({"ok":true,"msg":"","cause":""})");
  // Opened after the cancel, and still told how the download ended: the outcome is kept for a
  // client that asks later.
  WsClient first(Port(), "/tarnwick/rest/fetchStatus" + Query(big));
  json::object cancelled = Statuses(first).back();
  EXPECT_EQ(cancelled["ok"], false);
  EXPECT_EQ(cancelled["cause"], "Download cancelled");
  EXPECT_EQ(cancelled["transient"], true);
  // A second cancel finds no running download. It says so with "notRunning" and does not pass for
  // a success.
  EXPECT_EQ(json::serialize(Get(http::verb::post, "/tarnwick/rest/cancelFetch", big)),
            R"({"ok":false,"msg":"notRunning","cause":""})");

  // Fetching again and cancelling that: the complete copy stays.
  ASSERT_EQ(Open(ids_[0], "/big.log")["ok"], true);
  WsClient whole(Port(), "/tarnwick/rest/fetchStatus" + Query(big));
  ASSERT_EQ(Statuses(whole).back()["ready"], true);
  ASSERT_EQ(Get(http::verb::post, "/tarnwick/rest/refetchLog", big)["ok"], true);
  // Sent directly after the refetch, which needs over two seconds for the 600000 bytes and so is
  // still running.
  EXPECT_EQ(Get(http::verb::post, "/tarnwick/rest/cancelFetch", big)["ok"], true);
  WsClient after(Port(), "/tarnwick/rest/fetchStatus" + Query(big));
  // Unlike the first cancel, this one leaves no failure behind: the status is that of the kept
  // copy, ready and with all its bytes.
  json::object kept = Statuses(after).back();
  EXPECT_EQ(kept["ready"], true);
  EXPECT_EQ(kept["fetched"], kBigSize);
  EXPECT_EQ(Lines(ids_[0], "/big.log")["size"], kBigSize);
  // A source that is read in place has nothing to fetch again.
  EXPECT_EQ(Get(http::verb::post, "/tarnwick/rest/cancelFetch", {{"id", "nosuchid"}})["ok"], false);
}

TEST_F(FtpLogEndpoints, AFolderListsAndOpensItsFilesOnly) {
  // The listing comes from the FTP server, so the first answer may not be ready yet; the loop asks
  // again until it is.
  json::object listed = Get(http::verb::post, "/tarnwick/rest/listFiles", {{"id", ids_[1]}});
  // A deadline on the steady clock, so a listing that never becomes ready fails the ASSERT below
  // instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (listed["ready"] != true && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(50));  // the polling period, as the dashboard polls
    listed = Get(http::verb::post, "/tarnwick/rest/listFiles", {{"id", ids_[1]}});
  }
  ASSERT_EQ(listed["ok"], true) << json::serialize(listed);
  ASSERT_EQ(listed["ready"], true);
  std::vector<std::string> names;
  for (const json::value& name : listed["files"].as_array()) names.emplace_back(name.as_string());
  // Sorted here so that the test does not depend on the order in which the names come back.
  std::sort(names.begin(), names.end());
  // The folder sub is on the server too, but a listing holds files only.
  EXPECT_EQ(names, (std::vector<std::string>{"app.log", "b.log"}));

  // The file is named by its full path, the source's folder joined with a listed name.
  EXPECT_EQ(Open(ids_[1], "/logs/app.log")["ok"], true);
  WsClient client(
      Port(), "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[1]}, {"file", "/logs/app.log"}}));
  std::vector<json::object> statuses = Statuses(client);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["ready"], true);
  json::object page = Lines(ids_[1], "/logs/app.log");
  EXPECT_EQ(page["ok"], true);
  ASSERT_EQ(page["lines"].as_array().size(), 2u);
  EXPECT_EQ(page["lines"].as_array()[1].as_object()["l"], "W");

  // Only the folder joined with a listed name belongs to the source.
  for (const std::string file :
       {"/secret.log", "/logs/../secret.log", "/logs/sub", "/logs/notes.txt", "logs/b.log"}) {
    // secret.log and sub exist on the server and notes.txt does not, but the answers are alike.
    // "logs/b.log" is refused for its missing leading slash although b.log is listed: the path has
    // to match as text.
    json::object refused = Open(ids_[1], file);
    EXPECT_EQ(refused["ok"], false) << file;
    EXPECT_EQ(refused["reason"], "notFound") << file;
    EXPECT_EQ(Lines(ids_[1], file)["reason"], "notFound") << file;
  }
  // The refusal has to come before any transfer; a download that starts and is then withheld would
  // leave this line in the log.
  EXPECT_EQ(service_->ServiceLog().find("Downloading: ftp:127.0.0.1/secret.log"),
            std::string::npos);
}

TEST_F(FtpLogEndpoints, AWrongPasswordFailsTheDownloadForTheUser) {
  // Opening succeeds because the login is part of the download, which has only been started; the
  // wrong password shows up in the last status message.
  json::object opened = Open(ids_[2], "/big.log");
  EXPECT_EQ(opened["ok"], true);
  WsClient client(Port(),
                  "/tarnwick/rest/fetchStatus" + Query({{"id", ids_[2]}, {"file", "/big.log"}}));
  std::vector<json::object> statuses = Statuses(client);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["ok"], false);
  EXPECT_EQ(statuses.back()["ready"], false);
  // Holds even if source 0 has a complete copy of the same path.
  EXPECT_EQ(Lines(ids_[2], "/big.log")["reason"], "notFound");
  EXPECT_NE(service_->UserLog().find("Log file 'ftp:127.0.0.1/big.log' could not be downloaded: "),
            std::string::npos)
      << service_->UserLog();
  // "wrong" is the password of this source, so the cause given in the user log must not contain
  // that word either.
  EXPECT_EQ(service_->UserLog().find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
