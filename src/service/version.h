// The version fixed when the executable is built.
#pragma once

#include <string>

namespace tarnwick::service {

inline constexpr char kMajorVersion[] = "2.0";
inline constexpr char kBuildNumber[] = "66";

// "2.0.66".
inline std::string Version() { return std::string(kMajorVersion) + "." + kBuildNumber; }

// The service's name: its unit name, display name, event source and the
// name in every message of the command line.
inline constexpr char kServiceName[] = "Tarnwick";

}  // namespace tarnwick::service
