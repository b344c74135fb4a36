// The executable's entry point: one command from the command line, or the
// service itself when the service manager started us.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "platform/platform.h"

namespace tarnwick::service {

// Exit statuses of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

// What a console command needs from its surroundings; tests give a service
// manager over a temporary unit folder and their own foreground run.
struct CommandEnv {
  platform::ServiceManager& services;
  std::string programPath;  // argv[0], exactly as invoked
  std::function<void()> runForeground;
  int errFd = 2;           // where the usage text and fatal lines go
  int outFd = 1;           // what `config` prints
  std::string dataPath{};  // `config`'s data folder; empty: the service's
};

// Runs one console command (args[0] is the program). Returns the exit status.
int RunCommand(std::span<const std::string> args, CommandEnv& env);

// The real entry point. Returns the process's exit status.
int Main(int argc, char** argv);

}  // namespace tarnwick::service
