/*
 * Exercises the sealing helpers with random keys, with fixed sealed bytes and with damaged input.
 * Because keys and nonces change on each run, the round trips compare lengths, differences and
 * recovered text, while the fixed bytes pin the layout. The failure cases compare exact messages,
 * so rewording an error in DecryptAes breaks them.
 */
#include "sources/aes.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::sources {
namespace {

// Takes two digits at a time, so "530f" becomes the bytes 0x53 and 0x0f; an odd last digit is
// ignored.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(AesTest, NewKeysAreRandom32Bytes) {
  Result<std::string> a = NewAesKey();
  Result<std::string> b = NewAesKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), kAesKeySize);
  EXPECT_NE(*a, *b);
}

TEST(AesTest, RoundTripsWithFreshNonces) {
  const std::string key = *NewAesKey();
  // The single zero byte shows that lengths are carried and text is not cut at a NUL. Each sealed
  // size is 28 more than the plain one, so "record" gives 34.
  for (const std::string& plain :
       {std::string(), std::string(1, '\0'), std::string("record"), std::string(100'000, 'x')}) {
    Result<std::string> sealed = EncryptAes(key, plain);
    ASSERT_TRUE(sealed) << plain.size();
    EXPECT_EQ(sealed->size(), plain.size() + kAesNonceSize + kAesTagSize);
    Result<std::string> again = EncryptAes(key, plain);
    // With the same key and text, a repeated nonce would give identical output, so a difference
    // proves that the nonce changed.
    EXPECT_NE(*sealed, *again) << "same nonce twice for size " << plain.size();
    EXPECT_EQ(DecryptAes(key, *sealed), plain);
    EXPECT_EQ(DecryptAes(key, *again), plain);
  }
  // The shorter keys select AES-128 and AES-192.
  for (size_t size : {16, 24}) {
    const std::string shortKey = key.substr(0, size);
    EXPECT_EQ(DecryptAes(shortKey, *EncryptAes(shortKey, "abc")), "abc") << size;
  }
}

// Published AES-256-GCM vectors (all-zero key and nonce) in our layout,
// nonce then cipher text then tag: our bytes open in any other GCM code.
TEST(AesTest, OpensKnownAnswers) {
  const std::string key(32, '\0');
  const std::string nonce(12, '\0');
  // These 16 bytes are a tag alone, hence the empty text; the next vector has 16 bytes of cipher
  // text before its tag.
  EXPECT_EQ(DecryptAes(key, nonce + FromHex("530f8afbc74536b9a963b4f1c4cb738b")), "");
  EXPECT_EQ(DecryptAes(key, nonce + FromHex("cea7403d4d606b6e074ec5d3baf39d18"
                                            "d0d1c8a799996bf0265b98b5d48ab919")),
            std::string(16, '\0'));
}

TEST(AesTest, RejectsBadKeysAndData) {
  const std::string key = *NewAesKey();
  const std::string sealed = *EncryptAes(key, "the record");
  // The sealed record is 38 bytes long. Eleven bytes are one short of a nonce, twelve pass that
  // check but leave no tag, and dropping the last byte shifts the split so that the tag no longer
  // matches.
  const struct {
    std::string name;
    std::string key;
    std::string data;
    std::string message;
  } kRows[] = {
      {"short key", key.substr(0, 31), sealed, "crypto/aes: invalid key size 31"},
      {"empty key", "", sealed, "crypto/aes: invalid key size 0"},
      {"empty data", key, "", "malformed ciphertext"},
      {"11 bytes", key, sealed.substr(0, 11), "malformed ciphertext"},
      {"nonce only", key, sealed.substr(0, 12), "message authentication failed"},
      {"no tag end", key, sealed.substr(0, sealed.size() - 1), "message authentication failed"},
      {"other key", *NewAesKey(), sealed, "message authentication failed"},
      {"plain record", key, "a plain record, long enough", "message authentication failed"},
  };
  for (const auto& row : kRows) {
    Result<std::string> plain = DecryptAes(row.key, row.data);
    ASSERT_FALSE(plain) << row.name;
    EXPECT_EQ(plain.error().Message(), row.message) << row.name;
  }
  // Twenty bytes lies between two valid key sizes and must not be rounded to either.
  EXPECT_FALSE(EncryptAes(key.substr(0, 20), "x"));

  // Any changed byte (nonce, cipher text or tag) fails authentication.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    // Flipping the lowest bit always changes the byte. Positions 0 to 11 are nonce, 12 to 21
    // cipher text and 22 to 37 tag.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(DecryptAes(key, changed)) << "byte " << i;
  }
}

}  // namespace
}  // namespace tarnwick::sources
