/*
 * Takes a signature text apart and compares its key id with the key's, then checks the data and
 * last the trusted comment. The in-memory and the file entry points share this path and differ
 * only in how the data's bytes reach libsodium. Both end in the same verdict step, which hands
 * back the trusted comment only when both signatures match. Bad input at any step comes back as a
 * failed result with its message.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orlo::shell::updater {

namespace {

// libsodium must be initialised before use. The static runs that once, even with several threads
// calling; sodium_init() gives 1 when it was already done, hence `>= 0`. A failure is remembered
// too.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The lines of a text, without their line ends; blank lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, so its buffer must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    // The last line may lack its line end. Going on would make nl + 1 wrap to 0, remove nothing
    // and loop forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // An upper bound: three bytes per four characters, plus 3 for what the division cuts off. A key
  // line of 56 characters gets 45 bytes, of which 42 are kept.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With no end pointer given, libsodium fails when characters are left over after the base64, so
  // trailing text is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("invalid base64");
  out.resize(len);
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  uint64_t v = 0;
  // Starts at the last byte, which becomes the highest: the id 01 00 00 00 00 00 00 00 gives
  // 0000000000000001.
  for (int i = 7; i >= 0; --i) v = (v << 8) | id[i];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto ls = lines(text);
  if (!ls.empty() && starts_with(ls.front(), "untrusted comment:")) ls.erase(ls.begin());
  if (ls.size() != 1) return fail("invalid public key: expected one key line");
  auto raw = base64_decode(ls.front());
  // 42 bytes: algorithm (2), key id (8), Ed25519 key (32).
  if (!raw || raw->size() != 42) return fail("invalid public key: wrong encoding or length");
  // Keys carry "Ed" only; "ED" marks a prehashed signature, which is checked with the same key.
  if (raw->compare(0, 2, "Ed") != 0) return fail("invalid public key: unsupported algorithm");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

// Two layers of base64: the outer one is removed here, the key line's own by parse_public_key.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return fail("invalid public key: not base64");
  return parse_public_key(*text);
}

namespace {

// A .minisig text taken apart, its key id already checked against the update key.
struct Signature {
  bool prehashed = false;
  std::string sig;  // algorithm (2 bytes), key id (8), signature (64)
  std::string trusted;
  std::string global;  // the signature over `sig`'s last 64 bytes and the trusted comment
  // Skips the algorithm and key id. Needs the 74 bytes that parse_signature has made sure of.
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(sig.data() + 10); }
};

Result<Signature> parse_signature(const PublicKey& key, std::string_view signature_text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto ls = lines(signature_text);
  // The count is tested first, so the indexing below it stays in range. Blank lines are already
  // dropped and do not count.
  if (ls.size() != 4 || !starts_with(ls[0], "untrusted comment:") || !starts_with(ls[2], "trusted comment: "))
    return fail("invalid signature: not a minisign signature");
  auto sig = base64_decode(ls[1]);
  if (!sig || sig->size() != 74) return fail("invalid signature: wrong encoding or length");
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != 64) return fail("invalid signature: wrong trusted-comment signature");

  Signature out;
  // The two forms differ only in the case of the second letter.
  out.prehashed = sig->compare(0, 2, "ED") == 0;
  if (!out.prehashed && sig->compare(0, 2, "Ed") != 0) return fail("invalid signature: unsupported algorithm");
  std::array<uint8_t, 8> sig_key_id{};
  std::memcpy(sig_key_id.data(), sig->data() + 2, 8);
  // A wrong key is reported with both ids before any data is read. The signature checks themselves
  // use only the 32-byte key.
  if (sig_key_id != key.key_id)
    return fail("the signature was made with key " + key_id_text(sig_key_id) + ", not with the update key " +
                key_id_text(key.key_id));
  out.sig = std::move(*sig);
  out.trusted = std::string(ls[2].substr(std::strlen("trusted comment: ")));
  out.global = std::move(*global);
  return out;
}

// The outcome of the check of the data (`data_check`, libsodium's 0 for a match), then of the
// signature over the trusted comment, which is signed with the data's signature so that it
// cannot be swapped. Returns the comment.
Result<std::string> verdict(const PublicKey& key, const Signature& s, int data_check) {
  if (data_check != 0) return fail("signature verification failed: the package does not match its signature");
  // The signed bytes are the 64 of the data's signature followed directly by the comment without
  // its "trusted comment: " prefix.
  std::string signed_part(s.sig.data() + 10, 64);
  signed_part += s.trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(s.global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return fail("signature verification failed: the trusted comment does not match");
  return s.trusted;
}

// Finishes `state`, which cannot take more data afterwards. The digest length must equal the one
// given to crypto_generichash_init, here the maximum of 64 bytes.
int check_digest(const PublicKey& key, const Signature& s, crypto_generichash_state& state) {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return crypto_sign_verify_detached(s.bytes(), digest, sizeof digest, key.key.data());
}

int check_bytes(const PublicKey& key, const Signature& s, std::string_view data) {
  if (!s.prehashed)
    return crypto_sign_verify_detached(s.bytes(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       key.key.data());
  crypto_generichash_state state;
  // No key: a plain hash, set up just as verify_file does for its blocks.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return check_digest(key, s, state);
}

}  // namespace

Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature_text) {
  ORLO_TRY(Signature s, parse_signature(key, signature_text));
  return verdict(key, s, check_bytes(key, s, data));
}

Result<std::string> verify_file(const PublicKey& key, int fd, std::string_view signature_text) {
  ORLO_TRY(Signature s, parse_signature(key, signature_text));
  // Reads errno when called, so it must directly follow the failed call.
  const auto read_error = [] { return fail("cannot read the package: " + std::string(std::strerror(errno))); };
  if (!s.prehashed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_error();
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is checked as empty data.
    if (size == 0) return verdict(key, s, check_bytes(key, s, {}));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return read_error();
    // The result is held so that the mapping is released before the verdict, which no longer needs
    // the data.
    const int rc = check_bytes(key, s, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return verdict(key, s, rc);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> block(1 << 20);
  // pread takes its own offset, so the whole file is hashed wherever `fd` stands, and that
  // position is left unchanged. A short read only moves `at` by what came.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    // Interrupted before reading anything: `at` has not moved, so the same block is asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_error();
    if (n == 0) break;
    crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return verdict(key, s, check_digest(key, s, state));
}

}  // namespace orlo::shell::updater
