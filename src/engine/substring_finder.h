// Finds a short text in a block of bytes by two of its bytes at once: the
// two rarest bytes of the text (by a rough table of how often bytes occur in
// log text) are compared at 16 positions per step, and only positions where
// both agree are compared whole. This runs at memory speed on log text,
// several times faster than memmem, which is what lets a search keep up with
// reading the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::engine {

class SubstringFinder {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // With foldAscii, ASCII letters match in either case (the text is kept
  // lower-cased); other bytes match only themselves. REQUIRES !text.empty().
  SubstringFinder(std::string_view text, bool foldAscii);

  size_t Size() const { return text_.size(); }
  // Index of the first / last occurrence in data[0, n), or npos.
  size_t First(const char* data, size_t n) const;
  size_t Last(const char* data, size_t n) const;
  bool Contains(std::string_view data) const { return First(data.data(), data.size()) != npos; }

 private:
  bool matchesAt(const char* p) const;

  std::string text_;  // lower-cased in ASCII when folding
  bool fold_;
  size_t at1_ = 0;  // positions in text_ of the two bytes compared first
  size_t at2_ = 0;
  size_t at3_ = 0;  // a third, on processors with AVX2
};

}  // namespace tarnwick::engine
