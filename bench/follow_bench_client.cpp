// Follow latency: many WebSocket followers of a few files, and the time from
// appending a line to each follower's message with it.
//
//   follow_bench_client PORT APPENDS FOLLOWERS_PER_FILE ID=PATH...
//   follow_bench_client PORT idle SECONDS FOLLOWERS_PER_FILE SERVICE_PID ID=PATH...
//
// The latency run opens FOLLOWERS_PER_FILE tail sockets on every file, waits
// for each first page, then appends APPENDS lines, round robin over the
// files: one line, wait until every follower of that file has it (or 5 s
// pass), a pause of 1 to 100 ms so that appends fall anywhere in a poll
// period, the next line. It prints p50, p99 and the largest latency over
// every (line, follower) pair, and how many lines some follower never got.
// Lines read "bench RUN N", RUN being the client's process id: the files
// outlive a run, and a line numbered N by an earlier run must not count.
//
// The idle run opens the followers, waits for the first pages and then
// watches the service for SECONDS: threads, RSS and processor time.
//
// Connections are spread over the loopback addresses from 127.0.0.1 on,
// 100 per address, since the server caps connections per peer.
// With FOLLOW_BENCH_USER and FOLLOW_BENCH_PASSWORD set, the client logs in
// once per 30 followers, since the server caps the sockets of a session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConnectionsPerAddress = 100;
constexpr int kLineCount = 10;
constexpr int kFollowersPerSession = 30;

// Logs in and returns the session cookie ("name=value"), or "" on failure.
std::string LogIn(int port, const std::string& user, const std::string& password) {
  namespace http = beast::http;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                         static_cast<unsigned short>(port)),
                 ec);
  if (ec) return "";
  http::request<http::string_body> request(http::verb::post, "/tarnwick/login", 11);
  std::string host = "127.0.0.1:" + std::to_string(port);
  request.set(http::field::host, host);
  request.set(http::field::origin, "http://" + host);
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = "usr=" + user + "&pwd=" + password;
  request.prepare_payload();
  http::write(stream, request, ec);
  if (ec) return "";
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec) return "";
  for (const auto& field : response.base()) {
    if (field.name() != http::field::set_cookie) continue;
    std::string cookie(field.value());
    return cookie.substr(0, cookie.find(';'));
  }
  return "";
}

struct Target {
  std::string id;
  std::string path;
  int fd = -1;
};

// A query value: what a URL carries as it is stays, the rest is %XX.
std::string Escape(const std::string& text) { return tarnwick::PercentEncode(text, "-_.~"); }

// A follower is a plain non-blocking socket after a blocking handshake. The
// client reads its frames itself: a Beast stream per follower cost about
// 13 us of the client's own processor time per message, which on a machine
// of two processors put the client, not the service, on the latency's path.
struct Follower {
  int fd = -1;
  size_t file = 0;
  bool firstPage = false;
  long lastSeen = -1;   // the highest line number received
  std::string pending;  // bytes of a frame not yet complete
};

struct Bench {
  int epoll = -1;
  std::vector<Target> targets;
  std::vector<Follower> followers;
  int ready = 0;
  int closed = 0;
  // The line being waited for: its number, when it was written, how many
  // of its file's followers still lack it.
  long waitingFor = -1;
  Clock::time_point written;
  int missing = 0;
  std::vector<double> latencies;  // milliseconds
  std::string linePrefix = "\"v\":\"bench " + std::to_string(::getpid()) + " ";

  void Seen(Follower& follower, long line) {
    if (line <= follower.lastSeen) return;
    follower.lastSeen = line;
    if (line == waitingFor) {
      latencies.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - written).count());
      --missing;
    }
  }
  void Message(Follower& follower, std::string_view text);
  bool Receive(Follower& follower);
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Connects from `source`, upgrades to a WebSocket and leaves the socket
// non-blocking; bytes that came after the handshake's answer go to pending.
bool Open(Follower& follower, int port, const std::string& source, const Target& target,
          const std::string& cookie) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  follower.fd = fd;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request = "GET /tarnwick/rest/tail?id=" + Escape(target.id) +
                        "&file=" + Escape(target.path) +
                        "&lineCount=" + std::to_string(kLineCount) +
                        " HTTP/1.1\r\n"
                        "Host: 127.0.0.1:" +
                        std::to_string(port) +
                        "\r\n"
                        "Upgrade: websocket\r\n"
                        "Connection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: tarnwick\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  if (!SendAll(fd, request)) return false;
  std::string answer;
  char chunk[4096];
  size_t end;
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    answer.append(chunk, static_cast<size_t>(got));
  }
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
    std::cerr << "handshake refused: " << answer.substr(0, answer.find("\r\n")) << "\n";
    return false;
  }
  follower.pending = answer.substr(end + 4);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void Bench::Message(Follower& follower, std::string_view text) {
  if (!follower.firstPage) {
    follower.firstPage = true;
    ++ready;
  }
  // Lines look like {"v":"bench RUN 12",...}.
  for (size_t at = text.find(linePrefix); at != std::string_view::npos;
       at = text.find(linePrefix, at + 1)) {
    Seen(follower, std::strtol(text.data() + at + linePrefix.size(), nullptr, 10));
  }
}

// Reads what the socket has and handles every whole frame in it. The
// service's frames are unmasked and its messages are not fragmented. False
// once the socket has closed.
bool Bench::Receive(Follower& follower) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::recv(follower.fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return false;
    follower.pending.append(chunk, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof chunk) break;
  }
  std::string& bytes = follower.pending;
  size_t at = 0;
  for (;;) {
    if (bytes.size() - at < 2) break;
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const int opcode = head[0] & 0x0f;
    size_t length = head[1] & 0x7f;
    size_t headerSize = 2;
    if (length == 126) {
      if (bytes.size() - at < 4) break;
      length = (size_t{head[2]} << 8) | head[3];
      headerSize = 4;
    } else if (length == 127) {
      if (bytes.size() - at < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
      headerSize = 10;
    }
    if (bytes.size() - at < headerSize + length) break;
    std::string_view payload(bytes.data() + at + headerSize, length);
    if (opcode == 0x1) {
      Message(follower, payload);
    } else if (opcode == 0x9) {
      // A pong echoes the ping; a client's frames are masked (here with
      // a zero key, which leaves the payload as it is).
      std::string pong = {static_cast<char>(0x8a), static_cast<char>(0x80 | length), 0, 0, 0, 0};
      pong.append(payload);
      SendAll(follower.fd, pong);
    } else if (opcode == 0x8) {
      return false;
    }
    at += headerSize + length;
  }
  bytes.erase(0, at);
  return true;
}

// Handles the followers' messages until done() or the deadline; false on
// time-out.
template <class F>
bool RunUntil(Bench& bench, F done, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  epoll_event events[1024];
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    int count = ::epoll_wait(bench.epoll, events, 1024,
                             static_cast<int>(std::min<long>(left.count() + 1, 10)));
    for (int i = 0; i < count; ++i) {
      Follower& follower = bench.followers[events[i].data.u32];
      if (!bench.Receive(follower)) {
        ::epoll_ctl(bench.epoll, EPOLL_CTL_DEL, follower.fd, nullptr);
        ++bench.closed;
      }
    }
  }
  return true;
}

struct ProcessTimes {
  long threads = 0;
  long rssKb = 0;
  double cpuSeconds = 0;
};

ProcessTimes Sample(int pid) {
  ProcessTimes out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> out.threads;
    if (key == "VmRSS:") status >> out.rssKb;
  }
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) values.push_back(value);
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after ")".
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (values.size() > 12) out.cpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / tick;
  return out;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: follow_bench_client PORT APPENDS FOLLOWERS ID=PATH...\n"
                 "       follow_bench_client PORT idle SECONDS FOLLOWERS PID ID=PATH...\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const bool idle = std::string(argv[2]) == "idle";
  int argi = 2;
  const int appendsOrSeconds = std::atoi(argv[idle ? ++argi : argi]);
  const int perFile = std::atoi(argv[++argi]);
  const int pid = idle ? std::atoi(argv[++argi]) : 0;
  Bench bench;
  bench.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  for (++argi; argi < argc; ++argi) {
    std::string arg = argv[argi];
    size_t eq = arg.find('=');
    Target target{arg.substr(0, eq), arg.substr(eq + 1)};
    target.fd = ::open(target.path.c_str(), O_WRONLY | O_APPEND);
    if (target.fd < 0) {
      std::perror(target.path.c_str());
      return 1;
    }
    bench.targets.push_back(target);
  }

  bench.followers.reserve(bench.targets.size() * static_cast<size_t>(perFile));

  const char* user = std::getenv("FOLLOW_BENCH_USER");
  const char* password = std::getenv("FOLLOW_BENCH_PASSWORD");
  std::string cookie;
  int opened = 0;
  for (size_t f = 0; f < bench.targets.size(); ++f) {
    for (int i = 0; i < perFile; ++i, ++opened) {
      if (user != nullptr && password != nullptr && opened % kFollowersPerSession == 0) {
        cookie = LogIn(port, user, password);
        if (cookie.empty()) {
          std::cerr << "login failed\n";
          return 1;
        }
      }
      std::string source = "127.0.0." + std::to_string(1 + opened / kConnectionsPerAddress);
      Follower& follower = bench.followers.emplace_back();
      follower.file = f;
      if (!Open(follower, port, source, bench.targets[f], cookie)) {
        std::cerr << "follower " << opened << " could not connect\n";
        return 1;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<uint32_t>(bench.followers.size() - 1);
      ::epoll_ctl(bench.epoll, EPOLL_CTL_ADD, follower.fd, &event);
    }
  }
  // A first page that came with the handshake's answer.
  for (Follower& follower : bench.followers) {
    if (!follower.pending.empty()) bench.Receive(follower);
  }
  const int total = static_cast<int>(bench.followers.size());
  if (!RunUntil(
          bench, [&] { return bench.ready + bench.closed >= total; }, std::chrono::seconds(60)) ||
      bench.closed > 0) {
    std::cerr << "followers ready: " << bench.ready << " of " << total << ", closed "
              << bench.closed << "\n";
    return 1;
  }

  if (idle) {
    // Let the first pages settle before measuring.
    RunUntil(
        bench, [] { return false; }, std::chrono::seconds(2));
    ProcessTimes before = Sample(pid);
    RunUntil(
        bench, [] { return false; }, std::chrono::seconds(appendsOrSeconds));
    ProcessTimes after = Sample(pid);
    std::printf("idle, %d followers: threads %ld, RSS %.1f MB, CPU %.2f %% of one core over %d s\n",
                total, after.threads, static_cast<double>(after.rssKb) / 1024.0,
                100.0 * (after.cpuSeconds - before.cpuSeconds) / appendsOrSeconds,
                appendsOrSeconds);
    return 0;
  }

  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause(1, 100);
  int timeouts = 0;
  for (long line = 0; line < appendsOrSeconds; ++line) {
    const Target& target = bench.targets[static_cast<size_t>(line) % bench.targets.size()];
    std::string text = "bench " + std::to_string(::getpid()) + " " + std::to_string(line) + "\n";
    bench.waitingFor = line;
    bench.missing = perFile;
    bench.written = Clock::now();
    if (::write(target.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("write");
      return 1;
    }
    if (!RunUntil(
            bench, [&] { return bench.missing <= 0; }, std::chrono::seconds(5)))
      ++timeouts;
    bench.waitingFor = -1;
    RunUntil(
        bench, [] { return false; }, std::chrono::milliseconds(pause(random)));
  }
  std::vector<double>& all = bench.latencies;
  std::sort(all.begin(), all.end());
  std::printf(
      "%zu files x %d followers, %d appends: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples, "
      "%d appends timed out)\n",
      bench.targets.size(), perFile, appendsOrSeconds, Percentile(all, 50), Percentile(all, 99),
      all.empty() ? 0.0 : all.back(), all.size(), timeouts);
  return 0;
}
