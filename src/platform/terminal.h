// Reading a secret typed by the person at the console.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Whether fd is a terminal.
bool IsTerminal(int fd);

// One line from inFd without its line end ("\n" or "\r\n"). When inFd is a
// terminal, prompt is written to promptFd first and the typed characters
// are not echoed (echo is restored on every way out). Reads at most
// maxBytes; a longer line is an error, and so is the end of the input
// before any line end or character. Errors: "No input", "The line is longer
// than %d bytes", or the system's.
Result<std::string> ReadSecretLine(int inFd, int promptFd, std::string_view prompt,
                                   size_t maxBytes);

}  // namespace tarnwick::platform
