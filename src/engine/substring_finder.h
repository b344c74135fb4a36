// Finds a short text in a block of bytes by a few of its bytes at once: the
// two rarest bytes of the text (by a rough table of how often bytes occur in
// log text; a third where the two let many false candidates through) are
// compared at 64 positions per step (16 without AVX2), and only positions
// where all agree are compared whole. This runs at memory speed on log text,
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
  // Index of the first / last occurrence in data[0, n), or npos. They
  // count the candidates that fail (see crowded_), so one finder serves
  // one thread at a time.
  size_t First(const char* data, size_t n) const;
  size_t Last(const char* data, size_t n) const;
  bool Contains(std::string_view data) const { return First(data.data(), data.size()) != npos; }

 private:
  std::string text_;  // lower-cased in ASCII when folding
  bool fold_;
  // Positions in text_ of the bytes compared first (the rarest), and how
  // many of them are distinct: one for a one-byte text, two for two bytes.
  size_t at_[3] = {0, 0, 0};
  int anchors_ = 1;
  bool masked_ = false;      // some anchor is a letter compared in either case
  bool singleByte_ = false;  // one byte that matches only itself: memchr does it
  // How often two anchors let a false candidate through, over the calls so
  // far; crowded_ once a third anchor pays (then it stays on).
  mutable size_t failed_ = 0;
  mutable size_t scanned_ = 0;
  mutable bool crowded_ = false;
};

}  // namespace tarnwick::engine
