#include "service/command_line.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/format.h"
#include "platform/descriptor_limit.h"
#include "platform/memory.h"
#include "service/abort.h"
#include "service/config_command.h"
#include "service/runner.h"
#include "service/startup.h"
#include "service/version.h"

namespace tarnwick::service {
namespace {

// Control and state numbers of a stop: stop the service, wait until stopped.
constexpr uint32_t kControlStop = 1;
constexpr uint32_t kStateStopped = 1;

std::string Lowered(std::string text) {
  // tolower is undefined for negative values, so each char is passed as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The usage text of a mistake lists the four service commands only, the
// form scripts and the service manager's documentation know.
std::string UsageText(const CommandEnv& env) {
  return Format(
      "Usage: %s <command>\n"
      "       Commands: install, remove, start, stop\n",
      env.programPath);
}

int Usage(const CommandEnv& env, std::string_view reason) {
  platform::WriteAll(env.errFd, Format("%s\n\n%s", reason, UsageText(env)));
  return kExitUsage;
}

// Asked for help: the usage text and the two commands a person runs by
// hand besides, on standard output, and success.
int Help(const CommandEnv& env) {
  platform::WriteAll(
      env.outFd,
      UsageText(env) +
          Format("       Also: run (in the foreground, developer mode), config (settings and\n"
                 "             the login; \"%s config\" shows its usage)\n",
                 env.programPath));
  return kExitOk;
}

bool IsHelp(std::string_view command) {
  return command == "help" || command == "--help" || command == "-h";
}

// The unit grants binding a port below 1024 only when the service's
// setting asks for one.
Result<void> Install(CommandEnv& env) {
  auto path = platform::ExePath(env.programPath);
  if (!path) return Fail(path.error());
  const std::string folder =
      env.dataPath.empty() ? platform::ProgramDataPath().value_or("") : env.dataPath;
  return env.services.InstallService(kServiceName, kServiceName, *path, {}, ConfiguredPort(folder));
}

}  // namespace

int RunCommand(std::span<const std::string> args, CommandEnv& env) {
  if (args.size() < 2) return Usage(env, "No command specified");
  std::string command = Lowered(args[1]);
  if (IsHelp(command)) return Help(env);
  Result<void> result;
  if (command == "install") {
    result = Install(env);
  } else if (command == "remove") {
    result = env.services.RemoveService(kServiceName);
  } else if (command == "start") {
    result = env.services.StartService(kServiceName);
  } else if (command == "stop") {
    result = env.services.ControlService(kServiceName, kControlStop, kStateStopped);
  } else if (command == "run") {
    env.runForeground();
  } else if (command == "config") {
    ConfigEnv config{env.programPath, env.dataPath, env.outFd, env.errFd};
    if (config.dataPath.empty()) config.dataPath = platform::ProgramDataPath().value_or("");
    return RunConfig(args.subspan(2), config);
  } else {
    return Usage(env, Format("Invalid command: %s", command));
  }
  if (!result) {
    platform::WriteAll(
        env.errFd, FatalLine(Format("Failed to %s %s: %v", command, kServiceName, result.error())));
    return kExitFatal;
  }
  return kExitOk;
}

int Main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and
  // only the signal forwarder receives stop signals.
  platform::BlockStopSignals();
  platform::KeepFreedMemoryForReuse();
  platform::RaiseDescriptorLimit();
  SystemLifecycle lifecycle;
  auto asService = platform::RunningAsService();
  if (!asService) {
    // Fatal does not return, so asService holds a value from here on.
    Fatal(Format("Failed to determine if we are running in an interactive session: %v",
                 asService.error()));
  }
  if (*asService) {
    runService(kServiceName, false, lifecycle);
    return kExitOk;
  }
  std::vector<std::string> args(argv, argv + argc);
  // argc may be 0, but args[0] is read below. With only this name in the list, RunCommand answers
  // "No command specified".
  if (args.empty()) args.push_back("tarnwick");
  platform::ServiceManager services;
  // env refers to services and the lambda to lifecycle, so both must outlive the RunCommand call.
  CommandEnv env{services, args[0], [&] { runService(kServiceName, true, lifecycle); }, 2};
  return RunCommand(args, env);
}

}  // namespace tarnwick::service
