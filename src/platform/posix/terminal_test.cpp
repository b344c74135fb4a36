/*
 * Exercises the secret-line reader against real descriptors, once through a pseudo-terminal and
 * once through pipes. In the terminal case a second thread blocks in ReadSecretLine while the test
 * thread plays the person: it waits for echo to go off, types, joins the reader and only then
 * looks at the screen. The pipe case needs no second thread, because the whole input is written
 * and the writing end closed before the read starts.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tarnwick::platform {
namespace {

// A pseudo-terminal: the program's end (a terminal) and the keyboard's.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // A failure at any step leaves slave_ at -1, so Ready is false and the test skips; the
    // destructor still closes a master_ that was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return slave_ >= 0; }
  // Whether the terminal echoes what is typed.
  bool Echoing() const {
    termios mode{};
    return tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  int Terminal() const { return slave_; }
  void Type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal shows so far.
  std::string Screen() const {
    std::string out;
    char buffer[256];
    pollfd fd{master_, POLLIN, 0};
    // The zero timeout makes this take only what has already arrived, so Screen is called after
    // the reader has been joined.
    while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
      ssize_t got = read(master_, buffer, sizeof(buffer));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(TerminalTest, ASecretTypedAtATerminalIsNotEchoed) {
  Pty pty;
  if (!pty.Ready()) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_TRUE(IsTerminal(pty.Terminal()));
  Result<std::string> line = Fail("not read");
  std::thread reader(
      [&] { line = ReadSecretLine(pty.Terminal(), pty.Terminal(), "Password: ", 72); });
  // The keys are typed once the reader has turned echo off, as a person
  // types after the prompt.
  while (pty.Echoing()) std::this_thread::yield();
  pty.Type("s3cret words\n");
  reader.join();
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_EQ(*line, "s3cret words");
  const std::string screen = pty.Screen();
  EXPECT_NE(screen.find("Password: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  EXPECT_TRUE(pty.Echoing()) << "echo is back afterwards";
}

TEST(TerminalTest, APipeGivesOneLineWithoutItsEnd) {
  struct Case {
    std::string input;
    std::string want;  // empty: an error
    std::string error;
  } cases[] = {
      {"abc\n", "abc", ""},
      {"abc\r\n", "abc", ""},
      {"abc", "abc", ""},
      {"a\nb\n", "a", ""},
      {"\n", "", ""},
      {"", "", "No input"},
      {"123456\n", "", "The line is longer than 5 bytes"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    // Closing the writing end is what ends the input: without it the read of "abc", which has no
    // line end, would wait for more.
    close(fds[1]);
    EXPECT_FALSE(IsTerminal(fds[0]));
    auto line = ReadSecretLine(fds[0], -1, "unused: ", 5);
    close(fds[0]);
    // error decides the outcome, not want: "\n" has both empty and must succeed with an empty
    // line, while "" must fail with "No input".
    if (c.error.empty()) {
      ASSERT_TRUE(line) << c.input << ": " << line.error().Message();
      EXPECT_EQ(*line, c.want) << c.input;
    } else {
      ASSERT_FALSE(line) << c.input;
      EXPECT_EQ(line.error().Message(), c.error) << c.input;
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform
