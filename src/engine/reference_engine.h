// A plain reference of paging and search for the tests: the algorithms
// walked byte by byte through the two block caches, one one-byte read per
// step, with no block scanning, no prefilter and no length limit. The
// production engine must give the same pages, offsets and found positions.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/log_line.h"
#include "engine/page_reader.h"
#include "engine/virtual_file.h"

namespace tarnwick::engine::reference {

// The page of a request; the file is opened and closed as GetLines does.
Result<LogLines> GetLines(VirtualFile& file, const PageQuery& query);
// The search alone; the file must be open.
int64_t FindText(VirtualFile& file, const PageQuery& query, bool backward);

}  // namespace tarnwick::engine::reference
