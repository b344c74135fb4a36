// The pure parts of the system facts, apart from where their input comes
// from.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform::posix {

// The product name in an os-release file's text: PRETTY_NAME, else NAME,
// with shell-style quotes and escapes removed; empty when neither is there.
std::string ProductNameFromOsRelease(std::string_view text);

// A UTC offset in seconds as "+hh:mm" or "-hh:mm"; seconds are dropped.
std::string FormatZoneOffset(long seconds);

// The kernel's machine name in the names the banner uses: "x86_64" →
// "AMD64", "aarch64" → "ARM64", anything else in capitals.
std::string ArchitectureFromMachine(std::string_view machine);

}  // namespace tarnwick::platform::posix
