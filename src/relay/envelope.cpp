/*
 * Seals and opens relay payloads with AES-256-GCM through OpenSSL's EVP interface. Sealing draws a
 * nonce, encrypts, appends the tag and encodes nonce, ciphertext and tag as base64; opening undoes
 * these steps and yields nothing if one fails. The envelope functions also hand back the nonce,
 * while the payload functions keep just the text.
 */
#include "relay/envelope.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "util/base64.hpp"

namespace orlo::relay {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// GCM counts 32-bit blocks of 16 bytes from 2: at most 2^36 - 32 bytes of plaintext.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Set up in two passes because the nonce length has to be in place before the nonce is read: first
// the algorithm, then the length, then key and nonce. Returns null on failure, including a nonce
// of the wrong length.
Ctx cipher(const PayloadKey& key, std::string_view nonce, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || nonce.size() != kNonceBytes) return nullptr;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1)
    return nullptr;
  return ctx;
}

}  // namespace

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(bytes(out), static_cast<int>(count)) != 1) {
    // OpenSSL's error queue belongs to the thread; a leftover entry could be mistaken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    return fail("the system's random source failed");
  }
  return out;
}

Result<std::string> aes256gcm_seal(const PayloadKey& key, std::string_view nonce, std::string_view plaintext) {
  if (plaintext.size() > kMaxPlaintext) return fail("Encryption failed: the payload is longer than 2^36 - 32 bytes");
  Ctx ctx = cipher(key, nonce, true);
  if (!ctx) return fail("Encryption failed: the cipher could not be set up");
  // GCM ciphertext is as long as its plaintext, so 100 bytes need 116 with the tag. Empty
  // plaintext skips the loop and yields the 16-byte tag alone.
  std::string out(plaintext.size() + kTagBytes, '\0');
  std::size_t done = 0;
  // EVP takes int lengths: feed the plaintext in pieces.
  constexpr std::size_t kPiece = 1 << 30;
  while (done < plaintext.size()) {
    // For 2.5 GiB the pieces are 1, 1 and 0.5 GiB, each within the range of int.
    const std::size_t n = std::min(kPiece, plaintext.size() - done);
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes(out) + done, &len, bytes(plaintext) + done, static_cast<int>(n)) != 1)
      return fail("Encryption failed");
    done += static_cast<std::size_t>(len);
  }
  int len = 0;
  // The tag exists only after the final call, which writes no bytes in GCM, so it lands directly
  // behind the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + done, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), bytes(out) + done) != 1)
    return fail("Encryption failed");
  return out;
}

std::optional<std::string> aes256gcm_open(const PayloadKey& key, std::string_view nonce, std::string_view sealed) {
  if (sealed.size() < kTagBytes) return std::nullopt;
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  // A copy, because the control call that sets the tag takes a pointer to non-const data.
  std::string tag(sealed.substr(body.size()));
  Ctx ctx = cipher(key, nonce, false);
  if (!ctx) return std::nullopt;
  std::string out(body.size(), '\0');
  std::size_t done = 0;
  constexpr std::size_t kPiece = 1 << 30;
  while (done < body.size()) {
    const std::size_t n = std::min(kPiece, body.size() - done);
    int len = 0;
    // The bytes written here are not yet authenticated; they must stay in this function until the
    // final call has checked the tag.
    if (EVP_DecryptUpdate(ctx.get(), bytes(out) + done, &len, bytes(body) + done, static_cast<int>(n)) != 1)
      return std::nullopt;
    done += static_cast<std::size_t>(len);
  }
  int len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + done, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

Result<Envelope> seal_envelope(const PayloadKey& key, std::string_view plaintext) {
  ORLO_TRY(std::string nonce, random_bytes(kNonceBytes));
  return seal_envelope(key, plaintext, std::move(nonce));
}

Result<Envelope> seal_envelope(const PayloadKey& key, std::string_view plaintext, std::string nonce) {
  ORLO_TRY(std::string sealed, aes256gcm_seal(key, nonce, plaintext));
  // The nonce is read here and moved only afterwards. Five bytes of plaintext make 12 + 5 + 16 =
  // 33 raw bytes, or 44 characters.
  std::string text = base64_encode(nonce + sealed);
  return Envelope{std::move(text), std::move(nonce)};
}

std::optional<Envelope> open_envelope(const PayloadKey& key, std::string_view envelope) {
  auto raw = base64_decode(envelope);
  // Ensures that the split below is in range; a remainder too short for a tag is refused by
  // aes256gcm_open.
  if (!raw || raw->size() <= kNonceBytes) return std::nullopt;
  const std::string_view all(*raw);
  auto plain = aes256gcm_open(key, all.substr(0, kNonceBytes), all.substr(kNonceBytes));
  if (!plain) return std::nullopt;
  // The nonce is copied out because the view points into the local buffer; the frame handler needs
  // it to detect replayed and reflected payloads.
  return Envelope{std::move(*plain), std::string(all.substr(0, kNonceBytes))};
}

Result<std::string> seal_payload(const PayloadKey& key, std::string_view plaintext) {
  ORLO_TRY(Envelope sealed, seal_envelope(key, plaintext));
  return std::move(sealed.text);
}

std::optional<std::string> open_payload(const PayloadKey& key, std::string_view envelope) {
  auto opened = open_envelope(key, envelope);
  if (!opened) return std::nullopt;
  return std::move(opened->text);
}

}  // namespace orlo::relay
