// Durations written the way the shutdown line shows them: "2m3.5s",
// "1.25s", "812.6ms", "0s".
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::service {

// Hours, minutes and seconds where present, the seconds with up to nine
// fraction digits and no trailing zeros; under one second in ms, µs or ns.
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace tarnwick::service
