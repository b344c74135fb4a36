// Small text helpers shared by the modules.
#pragma once

#include <string_view>

namespace tarnwick {

// text without the blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tarnwick
