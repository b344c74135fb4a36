// Unicode upper-casing for the case-insensitive search. Every character
// takes its simple upper-case mapping, except U+00DF (sharp s), which has
// none although the table maps it to U+1E9E. Bytes that are not valid UTF-8
// each become U+FFFD, so a line and its upper-cased form split into the same
// characters whichever piece of the line is converted: converting a text
// piecewise at bytes that are not UTF-8 continuation bytes (0x80 to 0xBF)
// gives the same result as converting it whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::engine {

// Appends the upper-cased form of bytes to out.
void AppendUpper(std::string& out, std::string_view bytes);
std::string UpperCase(std::string_view bytes);

// The index in bytes of the character whose upper-cased form covers index
// outIndex of UpperCase(bytes); bytes.size() when outIndex lies past it.
size_t InputIndexOfUpper(std::string_view bytes, size_t outIndex);

// Decodes one character at bytes[i]: its code point (U+FFFD for an invalid
// byte) and its length in bytes (1 for an invalid byte). REQUIRES i < size.
char32_t DecodeUtf8(std::string_view bytes, size_t i, size_t& length);

}  // namespace tarnwick::engine
