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
unsigned char FoldByte(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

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
    case '.':
    case ':':
    case '/':
    case '-':
    case '=':
    case '_':
    case ',':
    case '[':
    case ']':
    case '"':
    case '\n':
      return 50;
    default:
      return c >= 0x80 ? 10 : 20;
  }
}

}  // namespace

SubstringFinder::SubstringFinder(std::string_view text, bool foldAscii)
    : text_(text), fold_(foldAscii) {
  if (fold_) {
    for (char& c : text_) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
  }
  const size_t m = text_.size();
  auto frequency = [&](size_t i) { return Frequency(static_cast<unsigned char>(text_[i]), fold_); };
  size_t at1 = 0;
  for (size_t i = 1; i < m; ++i) {
    if (frequency(i) < frequency(at1)) at1 = i;
  }
  size_t at2 = at1 == m - 1 ? 0 : m - 1;
  for (size_t i = 0; i < m; ++i) {
    if (i != at1 && text_[i] != text_[at1] && frequency(i) < frequency(at2)) at2 = i;
  }
  if (m == 1) at2 = 0;
  // A third byte: pairs of bytes that often stand at the same distance in
  // log lines (the "m" and "u" of "ms user" in "timeout") let too many
  // candidates through.
  size_t at3 = at1;
  for (size_t i = 0; i < m; ++i) {
    if (i == at1 || i == at2) continue;
    if (at3 == at1 || frequency(i) < frequency(at3)) at3 = i;
  }
  at_[0] = at1;
  at_[1] = at2;
  at_[2] = at3;
  anchors_ = m == 1 ? 1 : at3 == at1 ? 2 : 3;
  for (int k = 0; k < anchors_; ++k) {
    if (fold_ && IsAsciiLetter(static_cast<unsigned char>(text_[at_[k]]))) masked_ = true;
  }
  singleByte_ = m == 1 && !masked_;
}

namespace {

bool MatchesAt(const char* p, std::string_view text, bool fold) {
  if (!fold) return std::memcmp(p, text.data(), text.size()) == 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (FoldByte(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(text[i]))
      return false;
  }
  return true;
}

char OrMask(char c, bool fold) {
  return fold && IsAsciiLetter(static_cast<unsigned char>(c)) ? 0x20 : 0;
}

// The block loops come in one version per kind of search: kMasked when
// some anchor is a letter compared in either case (its bytes are OR'd with
// 0x20 before the compare; a case-sensitive search never pays for that),
// and kCount, the number of distinct anchors compared (1 to 3). Each loop
// copies what it compares into locals first, so that the compiler keeps
// them in registers instead of reloading them at every step.
struct Plan {
  std::string_view text;
  bool fold;
  size_t at[3];
  char byte[3];
  char orMask[3];
};
Plan MakePlan(std::string_view text, bool fold, const size_t (&at)[3]) {
  Plan plan{text, fold, {at[0], at[1], at[2]}, {}, {}};
  for (int k = 0; k < 3; ++k) {
    plan.byte[k] = text[at[k]];
    plan.orMask[k] = OrMask(text[at[k]], fold);
  }
  return plan;
}

#if defined(__x86_64__)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <int kCount>
struct Avx2Anchors {
  size_t at[kCount];
  __m256i byte[kCount];
  __m256i orMask[kCount];
};

template <bool kMasked, int kCount>
__attribute__((target("avx2"))) inline Avx2Anchors<kCount> MakeAvx2(const Plan& plan) {
  Avx2Anchors<kCount> v;
  for (int k = 0; k < kCount; ++k) {
    v.at[k] = plan.at[k];
    v.byte[k] = _mm256_set1_epi8(plan.byte[k]);
    v.orMask[k] = _mm256_set1_epi8(plan.orMask[k]);
  }
  return v;
}

template <bool kMasked>
__attribute__((target("avx2"))) inline __m256i Equal32(const char* p, __m256i byte,
                                                       __m256i orMask) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (kMasked) x = _mm256_or_si256(x, orMask);
  return _mm256_cmpeq_epi8(x, byte);
}

// 0xFF in byte j when every anchor agrees for the candidate start p + j.
// Written out per count: the compiler does not unroll a loop over them.
template <bool kMasked, int kCount>
__attribute__((target("avx2"))) inline __m256i Agree32(const char* p,
                                                       const Avx2Anchors<kCount>& v) {
  __m256i all = Equal32<kMasked>(p + v.at[0], v.byte[0], v.orMask[0]);
  if constexpr (kCount >= 2)
    all = _mm256_and_si256(all, Equal32<kMasked>(p + v.at[1], v.byte[1], v.orMask[1]));
  if constexpr (kCount >= 3)
    all = _mm256_and_si256(all, Equal32<kMasked>(p + v.at[2], v.byte[2], v.orMask[2]));
  return all;
}

__attribute__((target("avx2"))) inline uint64_t Bits(__m256i agree) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(agree));
}

// A text of three or more bytes is first looked for by two anchors, which
// costs two thirds of the loads of three. Where its two rarest bytes often
// stand at the same distance (the "m" and "u" of "ms user" for "timeout"),
// the candidates that fail cost more than a third load would, and the
// finder goes over to three anchors once this many have failed ...
constexpr size_t kFalseCandidatesBeforeThird = 16;
// ... at more than one per this many bytes (a failed candidate costs some
// 30 cycles, a third anchor about one per 64 bytes).
constexpr size_t kBytesPerFalseCandidate = 2048;

// The failed candidates of the two-anchor loop over all the calls of one
// finder so far (a search calls it block after block, or line after line),
// and the bytes they were found in. Once crowded, the finder keeps to three.
struct Watch {
  size_t failed = 0;
  size_t scanned = 0;
  bool crowded = false;

  // Notes a failed candidate after bytes more; true when three anchors
  // would do better.
  bool fail(size_t bytes) {
    ++failed;
    crowded =
        failed >= kFalseCandidatesBeforeThird && failed * kBytesPerFalseCandidate > scanned + bytes;
    return crowded;
  }
};

// Candidate starts [i, positions) are looked at 64 at a time: the two
// halves are OR'd and tested once, so a block without a candidate costs
// one branch. The data was just read into the buffer, so it is in the
// cache: a prefetch would only add work. With a watch, gives up (crowded,
// start at the step that was being verified) when candidates fail too
// often.
template <bool kMasked, int kCount, bool kWatch = false>
__attribute__((target("avx2"))) size_t FirstAvx2(const Plan& plan, const char* data,
                                                 size_t positions, size_t& start,
                                                 Watch* watch = nullptr) {
  const Avx2Anchors<kCount> v = MakeAvx2<kMasked, kCount>(plan);
  const size_t begin = start;
  size_t i = start;
  for (;;) {
    if (i + 64 <= positions) {
      const char* p = data + i;
      const char* const lastStep = data + positions - 64;
      do {
        __m256i any =
            _mm256_or_si256(Agree32<kMasked, kCount>(p, v), Agree32<kMasked, kCount>(p + 32, v));
        if (!_mm256_testz_si256(any, any)) break;
        p += 64;
      } while (p <= lastStep);
      i = static_cast<size_t>(p - data);
    }
    uint64_t mask;
    size_t step;
    if (i + 64 <= positions) {
      mask = Bits(Agree32<kMasked, kCount>(data + i, v)) |
             Bits(Agree32<kMasked, kCount>(data + i + 32, v)) << 32;
      step = 64;
    } else if (i + 32 <= positions) {
      mask = Bits(Agree32<kMasked, kCount>(data + i, v));
      step = 32;
    } else {
      break;
    }
    for (; mask != 0; mask &= mask - 1) {
      size_t k = i + static_cast<size_t>(__builtin_ctzll(mask));
      if (MatchesAt(data + k, plan.text, plan.fold)) {
        if constexpr (kWatch) watch->scanned += k - begin;
        return k;
      }
      if constexpr (kWatch) {
        if (watch->fail(i - begin)) {
          watch->scanned += i - begin;
          start = i;
          return SubstringFinder::npos;
        }
      }
    }
    i += step;
  }
  if constexpr (kWatch) watch->scanned += i - begin;
  start = i;
  return SubstringFinder::npos;
}

// The mirror image over candidate starts [0, positions), from the end.
template <bool kMasked, int kCount, bool kWatch = false>
__attribute__((target("avx2"))) size_t LastAvx2(const Plan& plan, const char* data,
                                                size_t& positions, Watch* watch = nullptr) {
  const Avx2Anchors<kCount> v = MakeAvx2<kMasked, kCount>(plan);
  const size_t begin = positions;
  size_t n = positions;
  for (;;) {
    while (n >= 64) {
      const char* p = data + n - 64;
      __m256i any =
          _mm256_or_si256(Agree32<kMasked, kCount>(p, v), Agree32<kMasked, kCount>(p + 32, v));
      if (!_mm256_testz_si256(any, any)) break;
      n -= 64;
    }
    uint64_t mask;
    size_t base;
    if (n >= 64) {
      base = n - 64;
      mask = Bits(Agree32<kMasked, kCount>(data + base, v)) |
             Bits(Agree32<kMasked, kCount>(data + base + 32, v)) << 32;
    } else if (n >= 32) {
      base = n - 32;
      mask = Bits(Agree32<kMasked, kCount>(data + base, v));
    } else {
      break;
    }
    while (mask != 0) {
      int bit = 63 - __builtin_clzll(mask);
      size_t k = base + static_cast<size_t>(bit);
      if (MatchesAt(data + k, plan.text, plan.fold)) {
        if constexpr (kWatch) watch->scanned += begin - k;
        return k;
      }
      if constexpr (kWatch) {
        if (watch->fail(begin - n)) {
          watch->scanned += begin - n;
          positions = n;
          return SubstringFinder::npos;
        }
      }
      mask &= ~(uint64_t{1} << bit);
    }
    n = base;
  }
  if constexpr (kWatch) watch->scanned += begin - n;
  positions = n;
  return SubstringFinder::npos;
}

template <bool kMasked>
size_t FirstAvx2For(int count, Watch& watch, const Plan& plan, const char* data, size_t positions,
                    size_t& start) {
  switch (count) {
    case 1:
      return FirstAvx2<kMasked, 1>(plan, data, positions, start);
    case 2:
      return FirstAvx2<kMasked, 2>(plan, data, positions, start);
    default: {
      if (!watch.crowded) {
        size_t hit = FirstAvx2<kMasked, 2, true>(plan, data, positions, start, &watch);
        if (!watch.crowded) return hit;
      }
      return FirstAvx2<kMasked, 3>(plan, data, positions, start);
    }
  }
}
template <bool kMasked>
size_t LastAvx2For(int count, Watch& watch, const Plan& plan, const char* data, size_t& positions) {
  switch (count) {
    case 1:
      return LastAvx2<kMasked, 1>(plan, data, positions);
    case 2:
      return LastAvx2<kMasked, 2>(plan, data, positions);
    default: {
      if (!watch.crowded) {
        size_t hit = LastAvx2<kMasked, 2, true>(plan, data, positions, &watch);
        if (!watch.crowded) return hit;
      }
      return LastAvx2<kMasked, 3>(plan, data, positions);
    }
  }
}
#endif

#if defined(__SSE2__)
// The same filter over 16 positions per step with the first two anchors:
// the rest of a block on processors with AVX2, all of it on the others.
struct Sse2Anchors {
  size_t at1, at2;
  __m128i byte1, byte2, orMask1, orMask2;
};
Sse2Anchors MakeSse2(const Plan& plan) {
  return {plan.at[0],
          plan.at[1],
          _mm_set1_epi8(plan.byte[0]),
          _mm_set1_epi8(plan.byte[1]),
          _mm_set1_epi8(plan.orMask[0]),
          _mm_set1_epi8(plan.orMask[1])};
}
template <bool kMasked>
inline unsigned Candidates16(const char* p, const Sse2Anchors& a) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a.at1));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a.at2));
  if constexpr (kMasked) {
    x1 = _mm_or_si128(x1, a.orMask1);
    x2 = _mm_or_si128(x2, a.orMask2);
  }
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x1, a.byte1), _mm_cmpeq_epi8(x2, a.byte2))));
}
template <bool kMasked>
size_t FirstSse2(const Plan& plan, const char* data, size_t positions, size_t& start) {
  const Sse2Anchors a = MakeSse2(plan);
  size_t i = start;
  // A step reads data[i + at, i + at + 16), within data while i + 16 <= positions.
  for (; i + 16 <= positions; i += 16) {
    for (unsigned mask = Candidates16<kMasked>(data + i, a); mask != 0; mask &= mask - 1) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
      if (MatchesAt(data + k, plan.text, plan.fold)) return k;
    }
  }
  start = i;
  return SubstringFinder::npos;
}
template <bool kMasked>
size_t LastSse2(const Plan& plan, const char* data, size_t& positions) {
  const Sse2Anchors a = MakeSse2(plan);
  size_t n = positions;
  for (; n >= 16; n -= 16) {
    const size_t i = n - 16;
    unsigned mask = Candidates16<kMasked>(data + i, a);
    while (mask != 0) {
      int bit = 31 - __builtin_clz(mask);
      size_t k = i + static_cast<size_t>(bit);
      if (MatchesAt(data + k, plan.text, plan.fold)) return k;
      mask &= ~(1u << bit);
    }
  }
  positions = n;
  return SubstringFinder::npos;
}
#endif

}  // namespace

size_t SubstringFinder::First(const char* data, size_t n) const {
  const size_t m = text_.size();
  if (n < m) return npos;
  const size_t positions = n - m + 1;  // candidate starts [0, positions)
  if (singleByte_) {
    const void* hit = std::memchr(data, text_[0], n);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - data);
  }
  const Plan plan = MakePlan(text_, fold_, at_);
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) {
    Watch watch{failed_, scanned_, crowded_};
    size_t hit = masked_ ? FirstAvx2For<true>(anchors_, watch, plan, data, positions, i)
                         : FirstAvx2For<false>(anchors_, watch, plan, data, positions, i);
    failed_ = watch.failed;
    scanned_ = watch.scanned;
    crowded_ = watch.crowded;
    if (hit != npos) return hit;
  }
#endif
#if defined(__SSE2__)
  size_t hit = masked_ ? FirstSse2<true>(plan, data, positions, i)
                       : FirstSse2<false>(plan, data, positions, i);
  if (hit != npos) return hit;
#endif
  for (; i < positions; ++i) {
    if (MatchesAt(data + i, text_, fold_)) return i;
  }
  return npos;
}

size_t SubstringFinder::Last(const char* data, size_t n) const {
  const size_t m = text_.size();
  if (n < m) return npos;
  if (singleByte_) {
    const void* hit = memrchr(data, text_[0], n);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - data);
  }
  size_t positions = n - m + 1;  // candidate starts [0, positions) not yet looked at
  const Plan plan = MakePlan(text_, fold_, at_);
#if defined(__x86_64__)
  if (HasAvx2()) {
    Watch watch{failed_, scanned_, crowded_};
    size_t hit = masked_ ? LastAvx2For<true>(anchors_, watch, plan, data, positions)
                         : LastAvx2For<false>(anchors_, watch, plan, data, positions);
    failed_ = watch.failed;
    scanned_ = watch.scanned;
    crowded_ = watch.crowded;
    if (hit != npos) return hit;
  }
#endif
#if defined(__SSE2__)
  size_t hit =
      masked_ ? LastSse2<true>(plan, data, positions) : LastSse2<false>(plan, data, positions);
  if (hit != npos) return hit;
#endif
  while (positions > 0) {
    --positions;
    if (MatchesAt(data + positions, text_, fold_)) return positions;
  }
  return npos;
}

}  // namespace tarnwick::engine
