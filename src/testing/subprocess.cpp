/*
 * Starts a program with fork and execve, its standard output and error going into two pipes, and
 * collects both without blocking. The waiting loops drain the pipes on each turn, since a child
 * facing a full pipe would block and never exit. status_ is set when the child has been reaped;
 * from then on neither loop calls waitpid again.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {
namespace {

void ReadAvailable(int fd, std::string& into) {
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // Reached at end of file and when the non-blocking pipe is empty for now; callers need not
    // tell them apart.
    return;
  }
}

}  // namespace

Subprocess::Subprocess(std::vector<std::string> args, std::string cwd,
                       std::vector<std::string> extraEnv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& e : extraEnv) env.push_back(e);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so the program keeps these two while the original
    // pipe ends close at execve.
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A fresh signal mask: the test runner's blocked signals must not leak in.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit skips the exit handlers and stdio buffers copied from the test runner. 127 is the
    // shell's status for a command that can't be run.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  // Affects the reading end only; the child's writes still block as usual.
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

Subprocess::~Subprocess() {
  // No status means not yet reaped, so pid_ still belongs to our child; the Wait also keeps it
  // from staying a zombie.
  if (!status_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Subprocess::Signal(int signal) { kill(pid_, signal); }

void Subprocess::Drain() {
  ReadAvailable(outFd_, out_);
  ReadAvailable(errFd_, err_);
}

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Drain();
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Catches what the child wrote between the last drain and its exit.
      Drain();
      // A child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so even a time-out of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

const std::string& Subprocess::Stdout() {
  Drain();
  return out_;
}

const std::string& Subprocess::Stderr() {
  Drain();
  return err_;
}

bool Subprocess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Drain();
    if (out_.find(text) != std::string::npos) return true;
    if (status_ || std::chrono::steady_clock::now() >= deadline) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      Drain();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The text may have come with the last output, so an exit alone does not mean false.
      return out_.find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RunResult RunToEnd(std::vector<std::string> args, std::string cwd,
                   std::vector<std::string> extraEnv, std::chrono::milliseconds timeout) {
  Subprocess process(std::move(args), std::move(cwd), std::move(extraEnv));
  RunResult result;
  // Wait leaves a late child running; the destructor of process kills it on return.
  result.status = process.Wait(timeout).value_or(-1);
  result.out = process.Stdout();
  result.err = process.Stderr();
  return result;
}

}  // namespace tarnwick::testing
