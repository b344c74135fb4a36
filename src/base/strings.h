// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// text without the blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view TrimBlanks(std::string_view text);

// ASCII letters in lower case; every other byte (UTF-8 included) as it is.
// For protocol names, header values, file extensions and user names, which
// compare without regard to case only in ASCII.
char LowerAscii(char c);
std::string LowerAscii(std::string_view text);
// Whether a and b are equal once their ASCII letters are lower-cased.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// text with every byte that is neither an ASCII letter or digit nor one of
// keep written as "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view keep);

// Makes a text safe for one log line: control characters (and DEL) become
// \n, \r, \t or \xNN, so a value cannot start a forged line. Every other
// byte, backslashes and UTF-8 included, stays as it is.
std::string EscapeControl(std::string_view text);
// The same, appended to out.
void AppendEscapedControl(std::string& out, std::string_view text);

}  // namespace tarnwick
