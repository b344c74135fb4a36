// A small file system of a test's own: a tmpfs of a given size mounted on
// a folder for as long as the object lives, then unmounted. Mounting needs
// root; elsewhere Mounted() is false and Reason() says why, so that the
// test can skip.
//
//   SmallFileSystem disk(folder, (1 << 30) + (8 << 20));
//   if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "testing/subprocess.h"

namespace tarnwick::testing {

class SmallFileSystem {
 public:
  // folder must exist; its contents are hidden while the file system is on
  // it.
  SmallFileSystem(std::string folder, int64_t bytes) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    RunResult mounted =
        RunToEnd({"/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0700",
                  "tmpfs", folder_});
    if (mounted.status != 0) {
      reason_ = "mount failed: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) RunToEnd({"/bin/umount", "-l", folder_});
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace tarnwick::testing
