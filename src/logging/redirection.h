// Routing a standard C++ stream (std::cout, std::cerr, std::clog) into the
// log: the stream's buffer is swapped for one that writes into a pipe, and a
// reader thread turns what arrives into log lines. Internal to the logging
// module; the Manager owns one Redirection per redirected stream.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <thread>

namespace tarnwick::logging {

// Longest line the reader passes on whole; a longer one is cut into pieces
// of this size, so a runaway writer cannot make the reader grow without end.
inline constexpr size_t kMaxRedirectedLineBytes = 64 * 1024;

// Unbuffered stream buffer over the write end of a pipe. Every write goes
// straight to the pipe, so nothing waits in the buffer when the stream is
// restored. Thread-safe.
class PipeStreamBuf : public std::streambuf {
 public:
  explicit PipeStreamBuf(int fd) : fd_(fd) {}
  ~PipeStreamBuf() override { CloseWriteEnd(); }
  PipeStreamBuf(const PipeStreamBuf&) = delete;
  PipeStreamBuf& operator=(const PipeStreamBuf&) = delete;

  // Later writes fail (the stream sets badbit) instead of reaching the pipe.
  void CloseWriteEnd();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;

 private:
  bool writeAll(const char* data, size_t count);  // REQUIRES: mu_ held

  std::mutex mu_;
  int fd_;  // guarded by mu_; -1 once closed
};

class Redirection {
 public:
  // Called on the reader thread once per line, line end removed.
  using LineHandler = std::function<void(std::string_view line)>;

  // Points stream at a new pipe and starts the reader thread; Stop gives
  // the stream restoreTo back. Returns null (and leaves stream alone) when
  // the pipe or the thread cannot be made.
  static std::unique_ptr<Redirection> Start(std::ostream& stream, std::streambuf* restoreTo,
                                            LineHandler onLine);

  // Stops if still running.
  ~Redirection();
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;

  // Gives the stream its buffer back, closes the pipe's write end, lets the
  // reader pass on what is still in the pipe, joins it and closes the read
  // end. Idempotent.
  void Stop();

 private:
  Redirection(std::ostream& stream, std::streambuf* restoreTo, int readFd, int writeFd);
  static void readLines(int fd, const LineHandler& onLine);

  std::ostream& stream_;
  std::streambuf* const restoreTo_;
  PipeStreamBuf buffer_;
  int readFd_;
  std::thread reader_;
};

// Removes the "YYYY/MM/DD HH:MM:SS " stamp the default diagnostic logger
// puts in front of its lines: a line of at least 20 characters whose 1st
// and 19th characters are digits loses its first 20.
std::string_view StripLogStamp(std::string_view line);

}  // namespace tarnwick::logging
