// Test helper: a real file in a fresh temporary folder, removed with it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarnwick::engine::testing {

// Each object owns one uniquely named folder from construction to destruction, and Write and
// Append open and close their file within the call, so a reader sees the bytes once they return.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-engine-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs this writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failed removal instead of throwing, which would
    // terminate the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes (replaces) a file and returns its path.
  std::string Write(std::string_view name, std::string_view content) const {
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
  }
  void Append(std::string_view name, std::string_view content) const {
    // Append mode creates a missing file and otherwise keeps its content.
    std::ofstream out(path_ / name, std::ios::binary | std::ios::app);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::engine::testing
