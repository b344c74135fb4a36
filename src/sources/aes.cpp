/*
 * Seals and opens byte strings with AES-GCM from OpenSSL. Encryption picks the cipher by key
 * length, draws a nonce and builds nonce, cipher text and tag in one buffer; decryption cuts that
 * layout apart and returns plain bytes only once the tag has matched. Each call has its own cipher
 * context, so calls share no state beyond OpenSSL's per-thread error queue, which is emptied after
 * a failed OpenSSL call.
 */
#include "sources/aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "base/format.h"

namespace tarnwick::sources {

namespace {

// Lets unique_ptr release the context on every early return.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP lengths are ints; a record this large would not fit anyway.
constexpr size_t kMaxAesInput = INT_MAX - 64;

// The returned cipher objects are static and belong to OpenSSL, so nobody frees them.
Result<const EVP_CIPHER*> CipherForKey(std::string_view key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return Fail(Format("crypto/aes: invalid key size %d", key.size()),
                  ErrorKind::kInvalidArgument);
  }
}

// Reports the oldest queued error and drops the rest, so that a later failure on this thread does
// not pick up a stale one. With an empty queue the text stays "unknown error".
Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return Errorf("%s: %s", what, std::string_view(text));
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(Bytes(bytes), static_cast<int>(count)) != 1) {
    return Fail(OpenSslError("Could not read secure random bytes"));
  }
  return bytes;
}

}  // namespace

Result<std::string> NewAesKey() { return RandomBytes(kAesKeySize); }

Result<std::string> EncryptAes(std::string_view key, std::string_view plain) {
  Result<const EVP_CIPHER*> cipher = CipherForKey(key);
  if (!cipher) return std::unexpected(cipher.error());
  // Checked before the size is cast to int for EVP below.
  if (plain.size() > kMaxAesInput) return Fail("crypto/aes: plain text too long");
  Result<std::string> nonce = RandomBytes(kAesNonceSize);
  if (!nonce) return std::unexpected(nonce.error());

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(OpenSslError("crypto/aes"));
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The null cipher in the second init keeps the one already chosen.
  if (EVP_EncryptInit_ex(ctx.get(), *cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(*nonce)) != 1) {
    return Fail(OpenSslError("crypto/aes"));
  }

  // The nonce's string grows into the result, so the nonce is already in front: a 10-byte text
  // gives 12 + 10 + 16 = 38 bytes.
  std::string out = *std::move(nonce);
  out.resize(kAesNonceSize + plain.size() + kAesTagSize);
  unsigned char* sealed = Bytes(out) + kAesNonceSize;
  int written = 0;
  int finalWritten = 0;
  // The tag exists only after the final call, and is written directly behind the cipher text.
  if (EVP_EncryptUpdate(ctx.get(), sealed, &written, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed + written, &finalWritten) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesTagSize,
                          sealed + written + finalWritten) != 1) {
    return Fail(OpenSslError("crypto/aes"));
  }
  // GCM is a stream mode: the cipher text is exactly as long as the plain text.
  if (static_cast<size_t>(written + finalWritten) != plain.size()) {
    return Fail("crypto/aes: unexpected cipher text length");
  }
  return out;
}

Result<std::string> DecryptAes(std::string_view key, std::string_view data) {
  Result<const EVP_CIPHER*> cipher = CipherForKey(key);
  if (!cipher) return std::unexpected(cipher.error());
  if (data.size() < kAesNonceSize) return Fail("malformed ciphertext", ErrorKind::kCorrupt);
  if (data.size() > kMaxAesInput) return Fail("crypto/aes: cipher text too long");
  const std::string_view nonce = data.substr(0, kAesNonceSize);
  std::string_view sealed = data.substr(kAesNonceSize);
  // Data of 12 to 27 bytes has a nonce but no room for a tag. The shortest input that passes is 28
  // bytes, which is a sealed empty text.
  if (sealed.size() < kAesTagSize) {
    return Fail("message authentication failed", ErrorKind::kCorrupt);
  }
  const std::string_view cipherText = sealed.substr(0, sealed.size() - kAesTagSize);
  // Copied because the control call takes a non-const pointer, while data is a read-only view.
  std::string tag(sealed.substr(cipherText.size()));

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(OpenSslError("crypto/aes"));
  if (EVP_DecryptInit_ex(ctx.get(), *cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) != 1) {
    return Fail(OpenSslError("crypto/aes"));
  }

  std::string plain(cipherText.size(), '\0');
  int written = 0;
  int finalWritten = 0;
  // Writes plain bytes that are not yet verified; they must not leave this function before the
  // final call has compared the tag set here.
  if (EVP_DecryptUpdate(ctx.get(), Bytes(plain), &written, Bytes(cipherText),
                        static_cast<int>(cipherText.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesTagSize, Bytes(tag)) != 1) {
    return Fail(OpenSslError("crypto/aes"));
  }
  // This is where a wrong key or changed data shows. It is reported as corrupt data with a fixed
  // message, and the queue is cleared so nothing is left for the next OpenSslError.
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + written, &finalWritten) != 1) {
    ERR_clear_error();
    return Fail("message authentication failed", ErrorKind::kCorrupt);
  }
  plain.resize(static_cast<size_t>(written + finalWritten));
  return plain;
}

}  // namespace tarnwick::sources
