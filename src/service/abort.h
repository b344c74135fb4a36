// The two ways the process ends early: an abort (start-up could not go on,
// status 2) and a fatal command error (status 1). Both write to the real
// console's standard error, which the start-up redirect leaves alone.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::service {

// Writes the message and a line feed to standard error, exits with status 2.
[[noreturn]] void Abort(std::string_view message);

// Writes "YYYY/MM/DD HH:MM:SS " (local time), the message and a line feed to
// standard error, exits with status 1.
[[noreturn]] void Fatal(std::string_view message);

// The same line as Fatal writes, without exiting.
std::string FatalLine(std::string_view message);

}  // namespace tarnwick::service
