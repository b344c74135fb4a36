// The service's bounds end to end: the real executable, real sockets on
// 127.0.0.1, real files. Connections per address, accept failures when
// descriptors run out, request bodies by route, search texts, a page of a
// file without line ends, and sources that are not regular files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/log_line.h"
#include "engine/page_reader.h"
#include "server/http/listener.h"
#include "server/http/request_reader.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "testing/ws_test_client.h"

namespace tarnwick::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using asio::ip::tcp;
using tarnwick::testing::WriteFile;
using testing::ServiceProcess;
using testing::TestBrowser;
using testing::WithSetupCookie;

constexpr std::chrono::seconds kAnswerTimeout{20};

// One kept-alive connection, as a browser holds it: requests one after the
// other, each answer read within kAnswerTimeout.
class KeptClient {
 public:
  KeptClient(int port, std::string cookie) : port_(port), cookie_(std::move(cookie)), stream_(io_) {
    stream_.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
  }
  std::optional<http::response<http::string_body>> Send(http::verb method,
                                                        const std::string& target,
                                                        const std::string& form = "") {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
    std::string cookie = WithSetupCookie(port_, cookie_.empty() ? "" : "tarnwick_sid=" + cookie_);
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
    if (!form.empty()) {
      request.set(http::field::content_type,
                  form.starts_with("{") ? "application/json" : "application/x-www-form-urlencoded");
    }
    request.body() = form;
    request.prepare_payload();
    beast::error_code ec;
    stream_.expires_after(kAnswerTimeout);
    http::write(stream_, request, ec);
    if (ec) return std::nullopt;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(stream_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

 private:
  int port_;
  std::string cookie_;
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A connection the test writes raw bytes to and reads everything from.
class RawSocket {
 public:
  explicit RawSocket(int port) : socket_(io_) {
    socket_.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    const timeval timeout{static_cast<time_t>(kAnswerTimeout.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  bool Send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  // Everything the server sends until it closes (or kAnswerTimeout passes:
  // closed is then false).
  std::string ReadAll(bool* closed = nullptr) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
      return bytes;
    }
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

// Waits (bounded) until check holds; no fixed sleeps, only short polls.
template <class F>
bool Eventually(F check, std::chrono::seconds limit = kAnswerTimeout) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::yield();
  }
  return check();
}

// The "reason" of a JSON answer.
std::string Reason(const std::string& body) {
  return std::string(json::parse(body).at("reason").as_string());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(LimitsE2E, ConnectionsFromOneAddressStopAtTheCapWhileTheLoggedInClientIsServed) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  const std::string log = service.Folder() + "/app.log";
  WriteFile(log, "one\ntwo\n");
  const std::vector<std::string> ids = service.AddSources({testing::LocalSource(log)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(browser.Login("admin", "s3cret").response.result_int(), 302);
  ASSERT_FALSE(browser.sid.empty());
  KeptClient client(service.Port(), browser.sid);
  const std::string page =
      "/tarnwick/rest/getLines?id=" + ids[0] + "&file=" + log + "&lineCount=5&from=0";
  auto before = client.Send(http::verb::post, page);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->result_int(), 200);

  // A flood of idle connections, each holding half a request: past the
  // address's cap they are closed unread. Accepts are taken in order, so the last one is
  // refused whatever the others did.
  std::vector<std::unique_ptr<RawSocket>> flood;
  for (size_t i = 0; i < Listener::kMaxConnectionsPerAddress; ++i) {
    flood.push_back(std::make_unique<RawSocket>(service.Port()));
    ASSERT_TRUE(flood.back()->Send("GET /tarnwick HTTP/1.1\r\nHost: x\r\n"));
  }
  RawSocket refused(service.Port());
  refused.Send("GET /tarnwick/login HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(refused.ReadAll(&closed), "");
  EXPECT_TRUE(closed);

  // The logged-in client's connection still gets its pages.
  auto during = client.Send(http::verb::post, page);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->result_int(), 200);
  EXPECT_EQ(json::parse(during->body()).at("lines").as_array().size(), 2u);

  // Once the flood is gone, new connections are served again.
  flood.clear();
  EXPECT_TRUE(Eventually([&] {
    RawSocket again(service.Port());
    again.Send("GET /tarnwick/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return again.ReadAll().starts_with("HTTP/1.1 200");
  }));
  EXPECT_EQ(service.Stop(), 0);
}

// A socket from a given loopback address that has sent half a request
// header and then nothing: plain POSIX, as thousands of them are held.
class HalfSent {
 public:
  HalfSent(const std::string& from, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    static constexpr std::string_view kHalf = "GET /tarnwick HTTP/1.1\r\nHost: x\r\n";
    connected_ = connected_ && ::send(fd_, kHalf.data(), kHalf.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(kHalf.size());
  }
  ~HalfSent() {
    if (fd_ >= 0) ::close(fd_);
  }
  HalfSent(const HalfSent&) = delete;
  HalfSent& operator=(const HalfSent&) = delete;
  bool Connected() const { return connected_; }
  // Whether the server has closed it: without waiting, or waiting up to
  // kAnswerTimeout.
  bool ClosedByServer(bool wait) const {
    char byte;
    if (wait) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kAnswerTimeout).count())) !=
          1)
        return false;
    }
    const ssize_t n = ::recv(fd_, &byte, 1, wait ? 0 : MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Addresses of 127.0.0.0/8 times half-sent requests, more than the
// service's connection cap: the oldest of them are closed to make room, so
// a new client is served at once; a followed log's socket (upgraded, never
// waiting for a header) stays; and the rest go when their header is due,
// well before the body's 40 seconds.
TEST(LimitsE2E, HalfSentRequestsFromManyAddressesMakeRoomForNewClients) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  constexpr size_t kAddresses = 17;
  constexpr size_t kPerAddress = 128;
  static_assert(kAddresses * kPerAddress > Listener::kMaxConnections);
  static_assert(kPerAddress <= Listener::kMaxConnectionsPerAddress);
  if (files.rlim_cur < kAddresses * kPerAddress + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kAddresses * kPerAddress + 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  const std::string log = service.Folder() + "/app.log";
  WriteFile(log, "one\n");
  const std::vector<std::string> ids = service.AddSources({testing::LocalSource(log)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(browser.Login("admin", "s3cret").response.result_int(), 302);
  const std::string origin = "http://127.0.0.1:" + std::to_string(service.Port());
  testing::WsClient tail(service.Port(),
                         "/tarnwick/rest/tail?id=" + ids[0] + "&file=" + log + "&lineCount=5",
                         {{"Origin", origin}, {"Cookie", "tarnwick_sid=" + browser.sid}});
  ASSERT_TRUE(tail.Open());
  ASSERT_TRUE(tail.ReadText(kAnswerTimeout));

  std::vector<std::unique_ptr<HalfSent>> flood;
  for (size_t a = 0; a < kAddresses; ++a) {
    const std::string from = "127.0.0." + std::to_string(a + 2);
    for (size_t i = 0; i < kPerAddress; ++i) {
      flood.push_back(std::make_unique<HalfSent>(from, service.Port()));
      ASSERT_TRUE(flood.back()->Connected()) << from << " #" << i;
    }
  }
  // The cap was passed: the oldest were closed as the newest came in.
  EXPECT_TRUE(flood.front()->ClosedByServer(true));

  RawSocket fresh(service.Port());
  fresh.Send("GET /tarnwick/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(fresh.ReadAll().starts_with("HTTP/1.1 200"));
  // One closed for each connection past the cap (the fresh one too); the
  // closes run on the connections' own strands, a moment after.
  EXPECT_TRUE(Eventually([&] {
    size_t closed = 0;
    for (const auto& socket : flood) closed += socket->ClosedByServer(false) ? 1 : 0;
    return closed >= flood.size() - Listener::kMaxConnections + 1;
  }));

  // The followed log still gets its lines. Appended, not written anew: a
  // rewrite passes through an empty file, which the follower may see.
  { std::ofstream(log, std::ios::app) << "two\n"; }
  std::optional<std::string> grown = tail.ReadText(kAnswerTimeout);
  ASSERT_TRUE(grown);
  EXPECT_NE(grown->find("two"), std::string::npos) << *grown;

  // The newest of the flood is closed when its header is due.
  EXPECT_TRUE(flood.back()->ClosedByServer(true));
  flood.clear();
  EXPECT_EQ(service.Stop(), 0);
}

// Out of descriptors, the listener logs once and waits before it tries
// again instead of spinning.
TEST(LimitsE2E, AcceptFailuresBackOffAndRecover) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  KeptClient client(service.Port(), "");
  ASSERT_TRUE(client.Send(http::verb::get, "/"));

  const pid_t pid = service.Pid();
  const auto openDescriptors = [pid] {
    return static_cast<rlim_t>(std::distance(
        fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), fs::directory_iterator()));
  };
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  const rlimit tight{openDescriptors() + 2, old.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

  std::vector<std::unique_ptr<RawSocket>> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(std::make_unique<RawSocket>(service.Port()));
    ASSERT_TRUE(waiting.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"));
  }
  ASSERT_TRUE(Eventually([&] {
    return service.ServiceLog().find("Error accepting connection") != std::string::npos;
  })) << service.ServiceLog();
  // The kept connection is served meanwhile (a redirect needs no file);
  // by then a spinning listener would have logged its failure many times
  // over.
  auto served = client.Send(http::verb::get, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result_int(), 302);
  EXPECT_EQ(Count(service.ServiceLog(), "Error accepting connection"), 1u) << service.ServiceLog();

  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  waiting.clear();
  EXPECT_EQ(service.Stop(), 0);
}

// Bodies are bounded by their route, the search text by its limit; the
// longest search text allowed, an expression of chained literals, is
// answered.
TEST(LimitsE2E, BodiesAndSearchTextsAreBounded) {
  ServiceProcess service;
  const std::string log = service.Folder() + "/app.log";
  WriteFile(log, "w0 first\nsecond\n");
  const std::vector<std::string> ids = service.AddSources({testing::LocalSource(log)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string form = "id=" + ids[0] + "&file=" + TestBrowser::FormEscape(log) +
                           "&lineCount=5&from=0&action=searchForward&regex=true&search=";
  std::string chained;  // "w0.*w1.*w2..." as long as allowed
  for (int i = 0; chained.size() < engine::kMaxSearchBytes - 16; ++i)
    chained += "w" + std::to_string(i) + ".*";
  chained.resize(engine::kMaxSearchBytes - 2);
  chained += "xx";
  std::string huge;  // a pattern of some 270 KB
  for (int i = 0; huge.size() < 270000; ++i) huge += "lit" + std::to_string(i) + ".*";

  const struct {
    std::string name;
    std::string target;
    std::string body;
    int status;
  } cases[] = {
      {"a 270 KB pattern", "/tarnwick/rest/getLines", form + huge, 413},
      {"a form over its limit", "/tarnwick/rest/getLines", std::string(kMaxFormBodyBytes + 1, 'a'),
       413},
      {"a search text over its limit", "/tarnwick/rest/getLines",
       form + std::string(engine::kMaxSearchBytes + 1, 'a'), 400},
      {"the longest search text", "/tarnwick/rest/getLines",
       form + TestBrowser::FormEscape(chained), 200},
      // Read whole and answered, whatever the folder picker makes of it.
      {"a JSON body over the form limit", "/tarnwick/rest/files",
       "{\"path\":\"/" + std::string(kMaxFormBodyBytes, 'p') + "\",\"find\":\"\"}", 0},
  };
  for (const auto& c : cases) {
    std::optional<http::response<http::string_body>> answer;
    try {
      KeptClient client(service.Port(), "");
      answer = client.Send(http::verb::post, c.target, c.body);
    } catch (const std::exception& e) {
      FAIL() << c.name << ": " << e.what() << "\n" << service.Failure();
    }
    ASSERT_TRUE(answer) << c.name;
    if (c.status == 0) {
      EXPECT_NE(answer->result_int(), 413) << c.name;
      continue;
    }
    EXPECT_EQ(answer->result_int(), c.status) << c.name;
    if (c.status == 200 && c.target.ends_with("getLines")) {
      json::object page = json::parse(answer->body()).as_object();
      EXPECT_TRUE(page.at("ok").as_bool()) << c.name;
    }
  }
  EXPECT_EQ(service.Stop(), 0);
}

// A gigabyte without a line end (sparse: nothing is written): the first
// page sees binary bytes at once, and the end page holds the page's text
// budget in pieces of the scan limit.
TEST(LimitsE2E, AFileWithoutLineEndsIsReadWithinThePageBudget) {
  ServiceProcess service;
  const std::string log = service.Folder() + "/huge.log";
  WriteFile(log, "start ");
  constexpr int64_t kSize = int64_t{1} << 30;
  ASSERT_EQ(::truncate(log.c_str(), kSize), 0);
  const std::vector<std::string> ids = service.AddSources({testing::LocalSource(log)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  KeptClient client(service.Port(), "");
  const std::string page =
      "/tarnwick/rest/getLines?id=" + ids[0] + "&file=" + log + "&lineCount=10000";

  auto first = client.Send(http::verb::post, page + "&from=0");
  ASSERT_TRUE(first);
  EXPECT_EQ(Reason(first->body()), "binaryFile");

  auto end = client.Send(http::verb::post, page + "&from=0&action=end");
  ASSERT_TRUE(end);
  ASSERT_EQ(end->result_int(), 200);
  // Six bytes of JSON at most per byte of text, and a little per line.
  EXPECT_LE(end->body().size(), 6 * engine::kMaxPageTextBytes + 64 * 1024);
  json::object answer = json::parse(end->body()).as_object();
  EXPECT_EQ(answer.at("size").as_int64(), kSize);
  const json::array& lines = answer.at("lines").as_array();
  ASSERT_FALSE(lines.empty());
  size_t text = 0;
  int64_t next = lines.front().at("s").as_int64();
  for (const json::value& line : lines) {
    EXPECT_EQ(line.at("s").as_int64(), next);
    EXPECT_EQ(line.at("e").as_int64() - line.at("s").as_int64() + 1, engine::kMaxLineScanBytes);
    next = line.at("e").as_int64() + 1;
    text += engine::kMaxLineBytes;  // each piece shows its first kMaxLineBytes
  }
  EXPECT_EQ(next, kSize);
  EXPECT_LE(text, engine::kMaxPageTextBytes);
  EXPECT_EQ(service.Stop(), 0);
  fs::remove(log);
}

// A source that names a FIFO: it reads as missing everywhere and blocks
// no thread, however many clients try it.
TEST(LimitsE2E, AFifoSourceReadsAsNotFound) {
  ServiceProcess service;
  const std::string fifo = service.Folder() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string log = service.Folder() + "/app.log";
  WriteFile(log, "one\ntwo\n");
  const std::vector<std::string> ids =
      service.AddSources({testing::LocalSource(fifo), testing::LocalSource(log)});
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string query = "?id=" + ids[0] + "&file=" + fifo + "&lineCount=5&from=0";

  // More followers than the service has network threads.
  std::vector<std::unique_ptr<testing::WsClient>> tails;
  for (int i = 0; i < 6; ++i) {
    tails.push_back(
        std::make_unique<testing::WsClient>(service.Port(), "/tarnwick/rest/tail" + query));
  }
  for (const char* action : {"forward", "end", "searchForward"}) {
    KeptClient client(service.Port(), "");
    auto answer = client.Send(http::verb::post, std::string("/tarnwick/rest/getLines") + query +
                                                    "&search=x&action=" + action);
    ASSERT_TRUE(answer) << action;
    EXPECT_EQ(Reason(answer->body()), "notFound") << action;
  }
  KeptClient client(service.Port(), "");
  auto opened = client.Send(http::verb::get, "/tarnwick/rest/openLog" + query);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Reason(opened->body()), "notFound");
  auto exported = client.Send(http::verb::get, "/tarnwick/rest/exportLog" + query);
  ASSERT_TRUE(exported);
  EXPECT_NE(exported->result_int(), 200);
  auto other = client.Send(http::verb::post, "/tarnwick/rest/getLines?id=" + ids[1] +
                                                 "&file=" + log + "&lineCount=5&from=0");
  ASSERT_TRUE(other);
  EXPECT_EQ(json::parse(other->body()).at("lines").as_array().size(), 2u);
  tails.clear();
  EXPECT_EQ(service.Stop(), 0);
}

// The systemd unit lets the service hold a descriptor or two for every
// connection it admits and its own files besides.
TEST(LimitsE2E, TheServiceUnitHasDescriptorsForEveryConnection) {
  const std::string unit =
      tarnwick::testing::ReadFile(testing::SourceWebFolder() + "/../packaging/tarnwick.service");
  const size_t at = unit.find("\nLimitNOFILE=");
  ASSERT_NE(at, std::string::npos) << unit;
  const size_t limit = std::stoul(unit.substr(at + 13));
  EXPECT_GE(limit, Listener::kMaxConnections * Listener::kDescriptorsPerConnection + 1024);
}

}  // namespace
}  // namespace tarnwick::server
