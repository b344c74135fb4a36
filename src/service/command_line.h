// The executable's entry point: one command from the command line, or the
// service itself when the service manager started us.
#pragma once

namespace tarnwick::service {

// Runs the command named by argv[1] and returns the process's exit status.
int Main(int argc, char** argv);

}  // namespace tarnwick::service
