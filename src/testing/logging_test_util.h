// Helpers shared by the logging tests: file reading, lines and a fixed
// clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/local_time.h"
#include "testing/temp_dir.h"

namespace tarnwick::logging::testing_util {

using tarnwick::testing::ReadFile;
using tarnwick::testing::WriteFile;

// Lines without their line feeds; a last line without one is kept.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// 2023-02-20 07:44:36.123456, one hour east of UTC.
inline LocalTime FixedTime() {
  LocalTime t;
  t.year = 2023;
  t.month = 2;
  t.day = 20;
  t.hour = 7;
  t.minute = 44;
  t.second = 36;
  t.nanos = 123456789;
  t.offsetSeconds = 3600;
  return t;
}

}  // namespace tarnwick::logging::testing_util
