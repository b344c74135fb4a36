// A fresh folder for one test, and whole-file reads and writes.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Join(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes (replaces) the file name in the folder and returns its path.
  std::string Write(std::string_view name, std::string_view contents) const;
  void Append(std::string_view name, std::string_view contents) const;

 private:
  std::string path_;
};

// Whole file contents, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view contents);

}  // namespace tarnwick::testing
