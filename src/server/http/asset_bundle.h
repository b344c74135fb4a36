// The asset bundle: the web folder's files compiled into the executable
// (the build generates the table from web/). Paths start with "/":
// "/css/tarnwick.css", "/internal/tarnwick.res.js".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "base/error.h"

namespace tarnwick::server {

struct AssetFile {
  std::string_view path;
  std::string_view data;
  int64_t modified;  // seconds since 1970 of the source file at build time
};

namespace bundle_data {
// Defined by the generated source; kFileCount entries.
extern const AssetFile kFiles[];
extern const size_t kFileCount;
}  // namespace bundle_data

class AssetBundle {
 public:
  // The compiled-in bundle. Errors: an empty bundle (the build found no
  // web files) or a path given twice.
  static Result<AssetBundle> Open();
  // A bundle over the given files (tests). Same errors.
  static Result<AssetBundle> FromFiles(const AssetFile* files, size_t count);

  // The file at path ("/css/x.css"), or null. Folders are not entries.
  const AssetFile* Find(std::string_view path) const;
  size_t Size() const { return files_.size(); }

 private:
  std::map<std::string_view, const AssetFile*, std::less<>> files_;
};

}  // namespace tarnwick::server
