// The JSON text of a page of log lines, written straight into one string:
// a page is the answer to nearly every request, so it skips building a
// document of objects first. The text is what serialising the same values
// with Boost.JSON gives, with "<", ">" and "&" as \u003c, \u003e, \u0026
// (so it can sit in an HTML page) and invalid UTF-8 as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_line.h"

namespace tarnwick::server {

// The length of the valid UTF-8 sequence that starts at text[i] (a byte at
// or above 0x80), or 0 when the byte starts none.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Appends text as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// {"ok":true,"reason":"","lines":[{"v","l","s","e"}…],"size":…}, each line
// with the level its reader gave it.
std::string PageJson(const engine::LogLines& page);

// {"ok":false,"reason":reason,"lines":null,"size":0}. For a failure that
// may pass (asking again later may succeed), two more members follow:
// "transient":true and "cause", the failure's text (valid UTF-8).
std::string FailedPageJson(std::string_view reason);
std::string TransientPageJson(std::string_view reason, std::string_view cause);

// {"ok":false,"reason":"invalidRegex","msg":why,"lines":null,"size":0}: a
// search whose expression does not compile, and why.
std::string InvalidExpressionJson(std::string_view why);

}  // namespace tarnwick::server
