// Running a helper program (systemctl) directly, without a shell, and
// collecting what it writes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform::posix {

struct ProgramResult {
  int exitStatus = 0;  // 128 + signal number when a signal ended it
  std::string out;     // standard output, cut at kMaxProgramOutput
  std::string err;     // standard error, cut at kMaxProgramOutput
};

// Each captured stream keeps at most this much; the rest is read and
// dropped so that a chatty program never blocks on a full pipe.
inline constexpr size_t kMaxProgramOutput = 64 * 1024;

// Starts `program` (an absolute path) with argv = {program, args...},
// standard input from /dev/null, waits for it and returns its exit status
// and output. The child starts with no blocked signals and default handlers,
// whatever this process has blocked or ignored. Errors: the program cannot
// be started (the system's error) or waiting fails.
Result<ProgramResult> RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarnwick::platform::posix
