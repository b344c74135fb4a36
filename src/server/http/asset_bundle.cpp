/*
 * Indexes a table of asset files by path and answers lookups by exact path.
 */
#include "server/http/asset_bundle.h"

#include "base/format.h"

namespace tarnwick::server {

Result<AssetBundle> AssetBundle::Open() {
  return FromFiles(bundle_data::kFiles, bundle_data::kFileCount);
}

// The map keeps views of the paths and pointers into files, so the array and its text must outlive
// the bundle.
Result<AssetBundle> AssetBundle::FromFiles(const AssetFile* files, size_t count) {
  if (count == 0) return Fail("the asset bundle is empty");
  AssetBundle bundle;
  for (size_t i = 0; i < count; ++i) {
    if (!bundle.files_.emplace(files[i].path, &files[i]).second) {
      return Fail(Format("asset bundle holds %s twice", files[i].path));
    }
  }
  return bundle;
}

const AssetFile* AssetBundle::Find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

}  // namespace tarnwick::server
