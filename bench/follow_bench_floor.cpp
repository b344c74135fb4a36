// The floor of follow latency on this machine: the least a server can do to
// get an appended line to many WebSocket followers, measured with the same
// follow_bench_client as the service.
//
//   follow_bench_floor PORT FILE
//
// One thread, one epoll. It listens on 127.0.0.1:PORT and takes connections
// from any loopback address. Every connection sends an HTTP upgrade request,
// whatever its path and query; the answer is a 101 with subprotocol
// "tarnwick" and a first text frame, {"lines":[]}, which the client takes as
// the first page. FILE is watched with inotify: on each change the bytes
// after the last offset are read with pread, the whole lines among them
// become one unmasked text frame, {"lines":[{"v":"..."},...]}, and that same
// frame goes to every open socket with one non-blocking send each. A socket
// that would block, or takes only part of the frame, is closed: there is no
// queue per follower, since queueing is exactly what the floor leaves out.
// What clients send is read and thrown away. It runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The Sec-WebSocket-Accept of a key, as Beast computes it for its own
// servers. The client does not check it, but a correct one keeps the answer
// a valid handshake for any client pointed at this server.
std::string AcceptFor(std::string_view key) {
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return std::string(accept.data(), accept.size());
}

// The value of header `name` in an HTTP request head, or "" without it.
std::string_view Header(std::string_view head, std::string_view name) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return value;
    }
    at = end;
  }
  return {};
}

// An unmasked, unfragmented text frame.
std::string TextFrame(std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x81);
  const uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xffff) {
    frame += static_cast<char>(126);
    frame += static_cast<char>((length >> 8) & 0xff);
    frame += static_cast<char>(length & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((length >> (i * 8)) & 0xff);
  }
  frame.append(payload);
  return frame;
}

void AppendJsonString(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
}

struct Connection {
  bool open = false;    // upgraded: frames go to it
  std::string request;  // the upgrade request read so far
};

struct Floor {
  int epoll = -1;
  int listener = -1;
  int inotify = -1;
  int file = -1;
  off_t offset = 0;
  std::string partial;                  // the end of the file after its last newline
  std::vector<Connection> connections;  // by descriptor
  std::vector<int> open;                // descriptors of upgraded sockets, in no order

  void Close(int fd) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    if (connections[static_cast<size_t>(fd)].open) {
      for (size_t i = 0; i < open.size(); ++i) {
        if (open[i] == fd) {
          open[i] = open.back();
          open.pop_back();
          break;
        }
      }
    }
    connections[static_cast<size_t>(fd)] = Connection{};
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: try again on the next event
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connections.size() <= static_cast<size_t>(fd))
        connections.resize(static_cast<size_t>(fd) + 1);
      connections[static_cast<size_t>(fd)] = Connection{};
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = fd;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Reads what the socket has; until the upgrade, that is the request,
  // afterwards it is thrown away.
  void Readable(int fd) {
    Connection& connection = connections[static_cast<size_t>(fd)];
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got <= 0) {
        Close(fd);
        return;
      }
      if (!connection.open) {
        connection.request.append(chunk, static_cast<size_t>(got));
        if (connection.request.size() > 64 * 1024) {
          Close(fd);
          return;
        }
      }
      if (static_cast<size_t>(got) < sizeof chunk) break;
    }
    if (!connection.open && connection.request.find("\r\n\r\n") != std::string::npos) Upgrade(fd);
  }

  void Upgrade(int fd) {
    Connection& connection = connections[static_cast<size_t>(fd)];
    const std::string_view head(connection.request.data(), connection.request.find("\r\n\r\n") + 2);
    const std::string_view key = Header(head, "Sec-WebSocket-Key");
    if (key.empty() ||
        key.size() > boost::beast::websocket::detail::sec_ws_key_type::static_capacity) {
      static constexpr std::string_view kRefusal =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      Close(fd);
      return;
    }
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AcceptFor(key) +
        "\r\n"
        "Sec-WebSocket-Protocol: tarnwick\r\n"
        "\r\n";
    answer += TextFrame(R"({"lines":[]})");
    const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(answer.size())) {
      Close(fd);
      return;
    }
    connection.open = true;
    connection.request = std::string();
    open.push_back(fd);
  }

  // Sends what was appended to the file since the last call, as one frame to
  // every open socket.
  void FileChanged() {
    struct stat info {};
    if (::fstat(file, &info) == 0 && info.st_size < offset) {
      // Truncated: start again from its beginning.
      offset = 0;
      partial.clear();
    }
    char chunk[64 * 1024];
    std::string appended;
    for (;;) {
      const ssize_t got = ::pread(file, chunk, sizeof chunk, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      appended.append(chunk, static_cast<size_t>(got));
      offset += got;
    }
    if (appended.empty()) return;
    partial += appended;
    const size_t lastNewline = partial.rfind('\n');
    if (lastNewline == std::string::npos) return;
    std::string payload = R"({"lines":[)";
    size_t start = 0;
    bool first = true;
    while (start <= lastNewline) {
      const size_t end = partial.find('\n', start);
      std::string_view line(partial.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first) payload += ',';
      first = false;
      payload += R"({"v":")";
      AppendJsonString(payload, line);
      payload += "\"}";
      start = end + 1;
    }
    payload += "]}";
    partial.erase(0, lastNewline + 1);
    const std::string frame = TextFrame(payload);
    // Close after the loop: Close() reorders `open`.
    std::vector<int> failed;
    for (const int fd : open) {
      const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent != static_cast<ssize_t>(frame.size())) failed.push_back(fd);
    }
    for (const int fd : failed) Close(fd);
  }

  void Notified() {
    // The events themselves say nothing the file's size does not.
    alignas(inotify_event) char events[4096];
    while (::read(inotify, events, sizeof events) > 0) {
    }
    FileChanged();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: follow_bench_floor PORT FILE\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  Floor floor;
  floor.file = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (floor.file < 0) {
    std::perror(argv[2]);
    return 1;
  }
  // Followers see what is appended after the start, as with a tail.
  struct stat info {};
  if (::fstat(floor.file, &info) == 0) floor.offset = info.st_size;

  floor.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (floor.inotify < 0 || ::inotify_add_watch(floor.inotify, argv[2], IN_MODIFY) < 0) {
    std::perror("inotify");
    return 1;
  }

  floor.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(floor.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(floor.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(floor.listener, SOMAXCONN) != 0) {
    std::perror("listen");
    return 1;
  }

  floor.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = floor.listener;
  ::epoll_ctl(floor.epoll, EPOLL_CTL_ADD, floor.listener, &event);
  event.data.fd = floor.inotify;
  ::epoll_ctl(floor.epoll, EPOLL_CTL_ADD, floor.inotify, &event);

  epoll_event events[1024];
  for (;;) {
    const int count = ::epoll_wait(floor.epoll, events, 1024, -1);
    if (count < 0 && errno != EINTR) {
      std::perror("epoll_wait");
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == floor.listener) {
        floor.Accept();
      } else if (fd == floor.inotify) {
        floor.Notified();
      } else if (static_cast<size_t>(fd) < floor.connections.size()) {
        floor.Readable(fd);
      }
    }
  }
}
