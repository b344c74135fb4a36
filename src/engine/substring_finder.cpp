#include "engine/substring_finder.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick::engine {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
unsigned char FoldByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

// A rough guess of how often a byte occurs in log text (higher: more often).
// It only steers which bytes are compared first, never the result.
int Frequency(unsigned char c, bool fold) {
  static constexpr std::string_view kLetters = "etaoinsrhldcumfpgwybvkxjqz";  // most frequent first
  if (c == ' ') return 100;
  if (c >= '0' && c <= '9') return 85;
  if (c >= 'a' && c <= 'z') {
    int rank = static_cast<int>(kLetters.find(static_cast<char>(c)));
    return 90 - rank * 2 + (fold ? 5 : 0);
  }
  if (c >= 'A' && c <= 'Z') {
    if (fold) return Frequency(static_cast<unsigned char>(c | 0x20), true);
    return 30;
  }
  switch (c) {
    case '.': case ':': case '/': case '-': case '=': case '_': case ',': case '[': case ']': case '"': case '\n':
      return 50;
    default:
      return c >= 0x80 ? 10 : 20;
  }
}

}  // namespace

SubstringFinder::SubstringFinder(std::string_view text, bool foldAscii) : text_(text), fold_(foldAscii) {
  if (fold_) {
    for (char& c : text_) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
  }
  const size_t m = text_.size();
  auto frequency = [&](size_t i) { return Frequency(static_cast<unsigned char>(text_[i]), fold_); };
  at1_ = 0;
  for (size_t i = 1; i < m; ++i) {
    if (frequency(i) < frequency(at1_)) at1_ = i;
  }
  at2_ = at1_ == m - 1 ? 0 : m - 1;
  for (size_t i = 0; i < m; ++i) {
    if (i != at1_ && text_[i] != text_[at1_] && frequency(i) < frequency(at2_)) at2_ = i;
  }
  if (m == 1) at2_ = 0;
  // A third byte: pairs of bytes that often stand at the same distance in
  // log lines (the "m" and "u" of "ms user" in "timeout") let too many
  // candidates through.
  at3_ = at1_;
  for (size_t i = 0; i < m; ++i) {
    if (i == at1_ || i == at2_) continue;
    if (at3_ == at1_ || frequency(i) < frequency(at3_)) at3_ = i;
  }
}

bool SubstringFinder::matchesAt(const char* p) const {
  if (!fold_) return std::memcmp(p, text_.data(), text_.size()) == 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (FoldByte(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(text_[i])) return false;
  }
  return true;
}

#if defined(__x86_64__)
namespace {
// The same two-byte filter over 32 positions per step, on processors that
// have AVX2 (chosen at run time: the build targets plain x86-64).
char OrMask(char c, bool fold) { return fold && IsAsciiLetter(static_cast<unsigned char>(c)) ? 0x20 : 0; }
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
struct Anchors3 {
  size_t at[3];
  char byte[3];
  char orMask[3];
};
Anchors3 MakeAnchors3(const std::string& text, std::initializer_list<size_t> at, bool fold) {
  Anchors3 a;
  int k = 0;
  for (size_t i : at) {
    a.at[k] = i;
    a.byte[k] = text[i];
    a.orMask[k] = OrMask(text[i], fold);
    ++k;
  }
  return a;
}
// The anchors are copied into registers before the loops: stores to the
// position would otherwise make the compiler reload them at every step.
struct Vectors3 {
  __m256i byte[3];
  __m256i orMask[3];
};
__attribute__((target("avx2"))) inline unsigned Mask32(const char* p, const Anchors3& a, const Vectors3& v) {
  __m256i x0 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a.at[0])), v.orMask[0]);
  __m256i x1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a.at[1])), v.orMask[1]);
  __m256i x2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a.at[2])), v.orMask[2]);
  __m256i all = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x0, v.byte[0]), _mm256_cmpeq_epi8(x1, v.byte[1])),
                                 _mm256_cmpeq_epi8(x2, v.byte[2]));
  return static_cast<unsigned>(_mm256_movemask_epi8(all));
}
// How far ahead of the scan memory is asked for.
constexpr size_t kPrefetchAhead = 4096;
__attribute__((target("avx2"))) unsigned FirstAvx2(const char* data, size_t positions, const Anchors3& anchors,
                                                   size_t& start) {
  const Anchors3 a = anchors;
  Vectors3 v;
  for (int k = 0; k < 3; ++k) {
    v.byte[k] = _mm256_set1_epi8(a.byte[k]);
    v.orMask[k] = _mm256_set1_epi8(a.orMask[k]);
  }
  size_t i = start;
  unsigned mask = 0;
  for (; i + 32 <= positions; i += 32) {
    // The hardware prefetcher stops at page edges; asking for the bytes a
    // page ahead keeps a scan of memory that is not in the cache streaming.
    if ((i & 32) == 0 && i + kPrefetchAhead < positions) _mm_prefetch(data + i + kPrefetchAhead, _MM_HINT_T0);
    mask = Mask32(data + i, a, v);
    if (mask != 0) break;
  }
  start = i;
  return mask;
}
__attribute__((target("avx2"))) unsigned LastAvx2(const char* data, size_t& positions, const Anchors3& anchors) {
  const Anchors3 a = anchors;
  Vectors3 v;
  for (int k = 0; k < 3; ++k) {
    v.byte[k] = _mm256_set1_epi8(a.byte[k]);
    v.orMask[k] = _mm256_set1_epi8(a.orMask[k]);
  }
  size_t n = positions;
  unsigned mask = 0;
  for (; n >= 32; n -= 32) {
    if ((n & 32) == 0 && n >= 32 + kPrefetchAhead) _mm_prefetch(data + n - 32 - kPrefetchAhead, _MM_HINT_T0);
    mask = Mask32(data + n - 32, a, v);
    if (mask != 0) break;
  }
  positions = n;
  return mask;
}
}  // namespace
#endif

#if defined(__SSE2__)
namespace {
struct Anchor {
  __m128i value;
  __m128i orMask;  // 0x20 for a letter compared in either case
};
Anchor MakeAnchor(char c, bool fold) {
  bool letter = fold && IsAsciiLetter(static_cast<unsigned char>(c));
  return {_mm_set1_epi8(c), _mm_set1_epi8(letter ? 0x20 : 0)};
}
inline unsigned Candidates(const char* p, size_t at1, size_t at2, const Anchor& a1, const Anchor& a2) {
  __m128i x1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at1)), a1.orMask);
  __m128i x2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at2)), a2.orMask);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x1, a1.value), _mm_cmpeq_epi8(x2, a2.value))));
}
}  // namespace
#endif

size_t SubstringFinder::First(const char* data, size_t n) const {
  const size_t m = text_.size();
  if (n < m) return npos;
  const size_t positions = n - m + 1;  // candidate starts [0, positions)
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) {
    const Anchors3 a = MakeAnchors3(text_, {at1_, at2_, at3_}, fold_);
    for (;;) {
      unsigned mask = FirstAvx2(data, positions, a, i);
      if (mask == 0) break;
      while (mask != 0) {
        size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
        if (matchesAt(data + k)) return k;
        mask &= mask - 1;
      }
      i += 32;
    }
  }
#endif
#if defined(__SSE2__)
  const Anchor a1 = MakeAnchor(text_[at1_], fold_);
  const Anchor a2 = MakeAnchor(text_[at2_], fold_);
  // A step reads data[i + at, i + at + 16), within data while i + 16 <= positions.
  for (; i + 16 <= positions; i += 16) {
    unsigned mask = Candidates(data + i, at1_, at2_, a1, a2);
    while (mask != 0) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
      if (matchesAt(data + k)) return k;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < positions; ++i) {
    if (matchesAt(data + i)) return i;
  }
  return npos;
}

size_t SubstringFinder::Last(const char* data, size_t n) const {
  const size_t m = text_.size();
  if (n < m) return npos;
  size_t positions = n - m + 1;  // candidate starts [0, positions) not yet looked at
#if defined(__x86_64__)
  if (HasAvx2()) {
    const Anchors3 a = MakeAnchors3(text_, {at1_, at2_, at3_}, fold_);
    for (;;) {
      unsigned mask = LastAvx2(data, positions, a);
      if (mask == 0) break;
      const size_t i = positions - 32;
      while (mask != 0) {
        int bit = 31 - __builtin_clz(mask);
        size_t k = i + static_cast<size_t>(bit);
        if (matchesAt(data + k)) return k;
        mask &= ~(1u << bit);
      }
      positions -= 32;
    }
  }
#endif
#if defined(__SSE2__)
  const Anchor a1 = MakeAnchor(text_[at1_], fold_);
  const Anchor a2 = MakeAnchor(text_[at2_], fold_);
  for (; positions >= 16; positions -= 16) {
    const size_t i = positions - 16;
    unsigned mask = Candidates(data + i, at1_, at2_, a1, a2);
    while (mask != 0) {
      int bit = 31 - __builtin_clz(mask);
      size_t k = i + static_cast<size_t>(bit);
      if (matchesAt(data + k)) return k;
      mask &= ~(1u << bit);
    }
  }
#endif
  while (positions > 0) {
    --positions;
    if (matchesAt(data + positions)) return positions;
  }
  return npos;
}

}  // namespace tarnwick::engine
