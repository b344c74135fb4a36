/*
 * Carries what is written to a C++ stream through a pipe to a line callback. Start makes the pipe,
 * starts the reader on its read end and only then swaps the stream's buffer; from there bytes go
 * through overflow or xsputn into writeAll, and readLines cuts what arrives into lines. Stop
 * restores the stream, closes the write end, which tells the reader to finish, then joins it and
 * closes the read end.
 */
#include "logging/redirection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tarnwick::logging {

namespace {

// Bytes taken from the pipe per read call.
constexpr size_t kReadChunkBytes = 4096;
// Length of the "YYYY/MM/DD HH:MM:SS " stamp.
constexpr size_t kLogStampLength = 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void PipeStreamBuf::CloseWriteEnd() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool PipeStreamBuf::writeAll(const char* data, size_t count) {
  if (fd_ < 0) return false;
  while (count > 0) {
    ssize_t written = ::write(fd_, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the block, so the loop goes on with the rest.
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

PipeStreamBuf::int_type PipeStreamBuf::overflow(int_type ch) {
  // An eof argument carries no character to write; not_eof turns it into a value that callers read
  // as success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  std::lock_guard lock(mu_);
  return writeAll(&c, 1) ? ch : traits_type::eof();
}

std::streamsize PipeStreamBuf::xsputn(const char* data, std::streamsize count) {
  if (count <= 0) return 0;
  // Held for the whole block, so that another thread's output cannot land in the middle when write
  // takes the block in parts.
  std::lock_guard lock(mu_);
  return writeAll(data, static_cast<size_t>(count)) ? count : 0;
}

std::unique_ptr<Redirection> Redirection::Start(std::ostream& stream, std::streambuf* restoreTo,
                                                LineHandler onLine) {
  int fds[2];
  // Close-on-exec keeps an exec'd child from holding the write end open, which would stop the
  // reader from seeing the pipe's end.
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<Redirection> redirection(new Redirection(stream, restoreTo, fds[0], fds[1]));
  try {
    redirection->reader_ = std::thread(readLines, fds[0], std::move(onLine));
  } catch (const std::system_error&) {
    return nullptr;  // the destructor closes both ends; stream is untouched
  }
  stream.rdbuf(&redirection->buffer_);
  return redirection;
}

Redirection::Redirection(std::ostream& stream, std::streambuf* restoreTo, int readFd, int writeFd)
    : stream_(stream), restoreTo_(restoreTo), buffer_(writeFd), readFd_(readFd) {}

Redirection::~Redirection() { Stop(); }

void Redirection::Stop() {
  // Only give the stream back when it still writes into this pipe; someone
  // who swapped it since owns it now.
  if (stream_.rdbuf() == &buffer_) stream_.rdbuf(restoreTo_);
  // Must come before the join: the reader blocks in read until the write end is closed.
  buffer_.CloseWriteEnd();
  if (reader_.joinable()) reader_.join();
  if (readFd_ >= 0) {
    ::close(readFd_);
    readFd_ = -1;
  }
}

void Redirection::readLines(int fd, const LineHandler& onLine) {
  std::string pending;
  char chunk[kReadChunkBytes];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // write end closed (or the pipe broke): done
    pending.append(chunk, static_cast<size_t>(got));

    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      onLine(line);
    }
    while (pending.size() - start >= kMaxRedirectedLineBytes) {
      onLine(std::string_view(pending.data() + start, kMaxRedirectedLineBytes));
      start += kMaxRedirectedLineBytes;
    }
    // Keeps the unfinished tail for the next read: after "ab\ncd" the handler has had "ab" and
    // "cd" stays.
    pending.erase(0, start);
  }
  // Text that ended without a line feed is passed on as a last line.
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.back() == '\r') line.remove_suffix(1);
    onLine(line);
  }
}

std::string_view StripLogStamp(std::string_view line) {
  if (line.size() >= kLogStampLength && IsDigit(line[0]) && IsDigit(line[18])) {
    line.remove_prefix(kLogStampLength);
  }
  return line;
}

}  // namespace tarnwick::logging
