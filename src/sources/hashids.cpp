/*
 * Turns lists of numbers into short texts and back, using an alphabet ordered by a salt. Create
 * divides the characters into disjoint digits, separators and guards. Encode writes a lead
 * character, then each number in a freshly shuffled alphabet with separators between, and pads
 * short results with guards and further characters. Decode strips the padding, repeats the same
 * shuffles and accepts the result only if Encode reproduces the text. Both work on a copy of
 * alphabet_, so a Hashids is not changed by use.
 */
#include "sources/hashids.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tarnwick::sources {

namespace {

// The algorithm's fixed parameters; changing any of them changes every id.
constexpr std::string_view kDefaultSeps = "cfhistuCFHISTU";
constexpr size_t kMinAlphabetLength = 16;
constexpr double kSepDiv = 3.5;     // at most this many alphabet characters per separator
constexpr double kGuardDiv = 12.0;  // one guard per this many alphabet characters

// Reorders alphabet deterministically from salt (a salt-driven Fisher-Yates
// walk from the end). An empty salt leaves it as it is.
void ConsistentShuffle(std::string& alphabet, std::string_view salt) {
  // An empty salt would mean a modulo by zero below, and an empty alphabet would wrap size() - 1.
  if (salt.empty() || alphabet.size() < 2) return;
  size_t v = 0;
  size_t p = 0;
  // v cycles through the salt and p sums the salt bytes used so far; j is always below i. With
  // "abc" and the salt "1" (byte 49), i = 2 gives j = 98 % 2 = 0 and "cba", then i = 1 gives j = 0
  // and "bca".
  for (size_t i = alphabet.size() - 1; i > 0; --i, ++v) {
    v %= salt.size();
    // The unsigned cast gives bytes above 127 the same value on platforms where char is signed.
    const size_t integer = static_cast<unsigned char>(salt[v]);
    p += integer;
    const size_t j = (integer + v + p) % i;
    std::swap(alphabet[i], alphabet[j]);
  }
}

// number written in base alphabet.size(), most significant digit first.
std::string ToAlphabet(uint64_t number, std::string_view alphabet) {
  std::string digits;
  // The body runs at least once, so 0 still yields one digit. In "abc", 5 gives 'c' (5 % 3), then
  // 'b', read as "bc".
  do {
    digits.insert(digits.begin(), alphabet[number % alphabet.size()]);
    number /= alphabet.size();
  } while (number > 0);
  return digits;
}

Result<uint64_t> FromAlphabet(std::string_view digits, std::string_view alphabet) {
  uint64_t number = 0;
  const uint64_t base = alphabet.size();
  for (char c : digits) {
    const size_t pos = alphabet.find(c);
    if (pos == std::string_view::npos) return Fail("invalid hash id", ErrorKind::kInvalidArgument);
    // Tests before multiplying, since the product itself could wrap. With a limit of 255, base 10
    // and pos 6, (255 - 6) / 10 is 24, so 25 is refused because it would make 256.
    if (number > (std::numeric_limits<uint64_t>::max() - pos) / base) {
      return Fail("hash id number out of range", ErrorKind::kInvalidArgument);
    }
    number = number * base + pos;
  }
  return number;
}

// Splits text at every character of separators, keeping empty pieces.
std::vector<std::string_view> SplitAny(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separators.find(text[i]) != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest is added even when empty, so there is always at least one piece, which Decode relies
  // on for parts[0].
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

Result<Hashids> Hashids::Create(std::string_view salt, size_t minLength,
                                std::string_view alphabet) {
  std::string unique;
  for (char c : alphabet) {
    if (c == ' ') return Fail("hashids alphabet must not contain spaces");
    // A repeated character would stand for two digit values, and decoding could not tell them
    // apart.
    if (unique.find(c) != std::string::npos) {
      return Fail("hashids alphabet must not contain duplicates");
    }
    unique += c;
  }
  if (unique.size() < kMinAlphabetLength) {
    return Fail("hashids alphabet must contain at least 16 characters");
  }

  Hashids h;
  h.salt_ = std::string(salt);
  h.minLength_ = minLength;

  // Separators are the default ones the alphabet holds; the alphabet keeps
  // the rest.
  for (char c : kDefaultSeps) {
    if (unique.find(c) != std::string::npos) h.seps_ += c;
  }
  for (char c : unique) {
    if (h.seps_.find(c) == std::string::npos) h.alphabet_ += c;
  }
  ConsistentShuffle(h.seps_, h.salt_);

  // Too few separators for the alphabet: borrow some from its front.
  if (h.seps_.empty() ||
      static_cast<double>(h.alphabet_.size()) / static_cast<double>(h.seps_.size()) > kSepDiv) {
    size_t sepsLength =
        static_cast<size_t>(std::ceil(static_cast<double>(h.alphabet_.size()) / kSepDiv));
    if (sepsLength == 1) sepsLength = 2;
    if (sepsLength > h.seps_.size()) {
      const size_t diff = sepsLength - h.seps_.size();
      // With 16 characters and no default separator among them, ceil(16 / 3.5) = 5 move over and
      // 11 stay.
      h.seps_ += h.alphabet_.substr(0, diff);
      h.alphabet_.erase(0, diff);
    } else {
      h.seps_.resize(sepsLength);
    }
  }
  // Must come after the borrowing and before the guards are taken, as both cut from the front of
  // the alphabet; another order would change the ids.
  ConsistentShuffle(h.alphabet_, h.salt_);

  const size_t guardCount =
      static_cast<size_t>(std::ceil(static_cast<double>(h.alphabet_.size()) / kGuardDiv));
  // Sixteen characters that include all 14 default separators leave an alphabet of 2. The one
  // guard then comes from the separators, so the alphabet is not used up.
  if (h.alphabet_.size() < 3) {
    h.guards_ = h.seps_.substr(0, guardCount);
    h.seps_.erase(0, guardCount);
  } else {
    h.guards_ = h.alphabet_.substr(0, guardCount);
    h.alphabet_.erase(0, guardCount);
  }
  return h;
}

Result<std::string> Hashids::Encode(std::span<const uint64_t> numbers) const {
  if (numbers.empty()) return Fail("hashids: nothing to encode", ErrorKind::kInvalidArgument);

  // A small checksum that picks the lead character and the guards: {1, 2, 3} gives 1 % 100 + 2 %
  // 101 + 3 % 102 = 6.
  uint64_t numbersHash = 0;
  for (size_t i = 0; i < numbers.size(); ++i) numbersHash += numbers[i] % (i + 100);

  std::string alphabet = alphabet_;
  const char lottery = alphabet[numbersHash % alphabet.size()];
  std::string result(1, lottery);
  std::string buffer;
  for (size_t i = 0; i < numbers.size(); ++i) {
    buffer.assign(1, lottery);
    buffer += salt_;
    buffer += alphabet;
    // The lead character, salt and current alphabet form the shuffle key, cut to the alphabet's
    // length. Decode can rebuild it because the lead character is in the text. The alphabet
    // carries over to the next number, so each digit group depends on the position.
    ConsistentShuffle(alphabet, std::string_view(buffer).substr(0, alphabet.size()));
    const std::string digits = ToAlphabet(numbers[i], alphabet);
    result += digits;
    if (i + 1 < numbers.size()) {
      const uint64_t n = numbers[i] % (static_cast<unsigned char>(digits[0]) + i);
      result += seps_[n % seps_.size()];
    }
  }

  if (result.size() < minLength_) {
    result.insert(result.begin(),
                  guards_[(numbersHash + static_cast<unsigned char>(result[0])) % guards_.size()]);
    if (result.size() < minLength_) {
      // After the insert above, result[2] is the first digit of the first number; guard, lead
      // character and digit make sure it exists.
      result += guards_[(numbersHash + static_cast<unsigned char>(result[2])) % guards_.size()];
    }
  }

  const size_t half = alphabet.size() / 2;
  while (result.size() < minLength_) {
    // A copy, because the shuffle rewrites alphabet while reading its salt.
    const std::string salt = alphabet;
    ConsistentShuffle(alphabet, salt);
    result = alphabet.substr(half) + result + alphabet.substr(0, half);
    if (result.size() > minLength_) {
      const size_t excess = result.size() - minLength_;
      // Cuts evenly from both sides so the payload stays in the middle: 4 characters padded with
      // 10 make 14, and for a minimum of 8 the excess of 6 loses 3 at each end.
      result = result.substr(excess / 2, minLength_);
    }
  }
  return result;
}

Result<std::vector<uint64_t>> Hashids::Decode(std::string_view text) const {
  const auto invalid = [] { return Fail("invalid hash id", ErrorKind::kInvalidArgument); };

  // Guards stand only at the ends; with one or two of them the middle piece
  // is the payload.
  const std::vector<std::string_view> parts = SplitAny(text, guards_);
  // No guard means the whole text is payload. Encode writes at most two guards, so a text with
  // more falls to parts[0] and is refused by the final comparison.
  std::string_view payload = parts.size() == 2 || parts.size() == 3 ? parts[1] : parts[0];
  // Also catches an empty text, before payload[0] is read.
  if (payload.empty()) return invalid();

  const char lottery = payload[0];
  payload.remove_prefix(1);

  std::vector<uint64_t> numbers;
  std::string alphabet = alphabet_;
  std::string buffer;
  for (std::string_view digits : SplitAny(payload, seps_)) {
    buffer.assign(1, lottery);
    buffer += salt_;
    buffer += alphabet;
    ConsistentShuffle(alphabet, std::string_view(buffer).substr(0, alphabet.size()));
    // The alphabet must be shuffled once per piece, exactly as in Encode, or later numbers come
    // out wrong. An empty piece reads as 0 here, but Encode writes 0 as one digit, so the
    // comparison below refuses it.
    Result<uint64_t> number = FromAlphabet(digits, alphabet);
    if (!number) return std::unexpected(number.error());
    numbers.push_back(*number);
  }

  // Many texts decode to some numbers; only the one the encoder writes counts.
  Result<std::string> again = Encode(numbers);
  if (!again || *again != text) return invalid();
  return numbers;
}

}  // namespace tarnwick::sources
