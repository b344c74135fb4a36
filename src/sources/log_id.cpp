#include "sources/log_id.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sources/hashids.h"

namespace tarnwick::sources {

namespace {

// Every parameter below is part of every hash id ever handed out: browsers
// keep them in bookmarks and in their stored tab state. Never change them.
//
// 58 characters without the look-alikes 0, O, I and l.
constexpr std::string_view kHashAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ123456789";
constexpr size_t kHashMinLength = 5;
// The salt is the identifier type's name and this suffix (10 characters).
constexpr std::string_view kHashSaltTypeName = "LogId";
constexpr std::string_view kHashSaltSuffix = "Tw7qR";

// A single number encodes to at most a dozen characters plus guards; anything
// much longer cannot be a hash id of ours, so it is refused before any work.
constexpr size_t kMaxHashIdLength = 64;

const Hashids& SharedEncoder() {
  // Built once, on first use (start-up asks for it); read-only afterwards, so
  // any number of threads may use it at once.
  static const Hashids encoder = [] {
    std::string salt(kHashSaltTypeName);
    salt += kHashSaltSuffix;
    Result<Hashids> built = Hashids::Create(salt, kHashMinLength, kHashAlphabet);
    if (!built) {
      std::fprintf(stderr, "Unable to build the hash id encoder: %s\n",
                   built.error().Message().c_str());
      std::abort();
    }
    return *std::move(built);
  }();
  return encoder;
}

}  // namespace

std::string HashId(LogId id) {
  if (id == 0) return {};
  const std::array<uint64_t, 1> numbers{id};
  Result<std::string> text = SharedEncoder().Encode(numbers);
  if (!text) {
    // Cannot happen for one non-negative number; a broken encoder must not
    // hand out ids that never decode.
    std::fprintf(stderr, "Unable to encode log id %u: %s\n", id, text.error().Message().c_str());
    std::abort();
  }
  return *std::move(text);
}

LogId LogIdFromHash(std::string_view text) {
  if (text.empty() || text.size() > kMaxHashIdLength) return 0;
  Result<std::vector<uint64_t>> numbers = SharedEncoder().Decode(text);
  if (!numbers || numbers->empty()) return 0;
  return static_cast<LogId>(numbers->front());
}

}  // namespace tarnwick::sources
