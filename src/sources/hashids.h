// Hashids: turns a list of non-negative integers into a short text over a
// given alphabet, shuffled by a salt and padded to a minimum length, and
// back. This is the published algorithm (the version with separators and
// guards), so that ids handed out stay readable by any other implementation
// with the same parameters.
//
// The idea: the alphabet is split three ways. Separator characters stand
// between the numbers of a list, guard characters pad short results, and the
// rest writes the numbers in base (alphabet size). A "lottery" character,
// picked from the numbers themselves, starts every text; before each number
// the alphabet is reshuffled with the lottery, the salt and the previous
// alphabet, so equal numbers look different in different positions. The
// decoder undoes this and then encodes its result again: a text that does not
// come out exactly the same is not a hash id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::sources {

class Hashids {
 public:
  // Fails when the alphabet has fewer than 16 distinct characters, repeats a
  // character or contains a space.
  static Result<Hashids> Create(std::string_view salt, size_t minLength, std::string_view alphabet);

  // Fails only for an empty list.
  Result<std::string> Encode(std::span<const uint64_t> numbers) const;

  // The numbers text stands for. Fails when text holds a character of none of
  // the three sets, a number does not fit 64 bits, the structure is wrong, or
  // the numbers do not encode to exactly text. Work and memory are linear in
  // the length of text.
  Result<std::vector<uint64_t>> Decode(std::string_view text) const;

 private:
  Hashids() = default;

  std::string salt_;
  size_t minLength_ = 0;
  std::string alphabet_;  // the characters that write the numbers
  std::string seps_;      // stand between the numbers of a list
  std::string guards_;    // pad short results
};

}  // namespace tarnwick::sources
