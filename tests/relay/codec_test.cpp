// The relay's pure pieces: base64, the AES-256-GCM envelope, the relay address, the outgoing
// frame text, the incoming frame reader and the back-off table.
#include <gtest/gtest.h>

#include <set>

#include "relay/envelope.hpp"
#include "relay/frames.hpp"
#include "relay/loop.hpp"
#include "relay/send.hpp"
#include "relay/url.hpp"
#include "util/base64.hpp"

namespace orlo::relay {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Compares the relay helpers with fixed answers and feeds them input they must refuse. Hex strings
// become bytes through unhex, which reads two digits at a time, and results go back through hex so
// that a mismatch can be read. The envelope tests build on the cipher and Base64 functions tested
// before them, taking an envelope apart by hand to confirm its layout. Address tests cover
// building a relay address and parsing one, and the back-off tests use a random generator with a
// fixed seed so that runs repeat.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}
std::string hex(std::string_view bytes) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a plain char of 0x80 or more may be negative and would then give a bad index
  // into k. For example 0xd0 gives 13 and 0, written as "d0".
  for (unsigned char c : bytes) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}
// Expects 64 digits for a 32-byte key. Fewer would leave zeros at the end, and more would write
// past the key, since std::copy does not check the destination.
PayloadKey key_of(std::string_view hex_key) {
  PayloadKey k{};
  const std::string raw = unhex(hex_key);
  std::copy(raw.begin(), raw.end(), k.begin());
  return k;
}

TEST(RelayBase64, DecodesOnlyCanonicalPaddedText) {
  struct Case {
    std::string text;
    std::string bytes_or_error;
    bool ok;
  };
  const std::string k32 = std::string(32, '\x01');
  // Errors name the character's code and its offset from 0. In `Zh==` the h stands for 33, binary
  // 100001, but just its top two bits belong to the single decoded byte; the set low bit makes the
  // text non-canonical, so symbol 104 at offset 1 is refused. Thirty-two bytes encode to 44
  // characters, so cutting to 43 removes the one padding sign.
  const Case cases[] = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {base64_encode(k32), k32, true},
      {base64_encode(k32).substr(0, 43), "Invalid padding", false},  // unpadded 32 bytes
      {"Zg", "Invalid padding", false},
      {"Zg=", "Invalid padding", false},
      {"Zm9v=", "Invalid padding", false},
      {"Zg===", "Invalid padding", false},
      {"Zh==", "Invalid last symbol 104, offset 1.", false},  // trailing bits set
      {"Zm9=", "Invalid last symbol 57, offset 2.", false},
      {"Zm9vY", "Invalid input length: 5", false},
      {"Zm 9v", "Invalid symbol 32, offset 2.", false},
      {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
      {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},  // "=" in the middle
      {"Zm-v", "Invalid symbol 45, offset 2.", false},      // URL-safe alphabet is not standard
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    // Has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on c.ok.
    ASSERT_EQ(got.ok(), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? *got : got.error(), c.bytes_or_error) << "'" << c.text << "'";
  }
  // The lengths run through each remainder of division by 3, so all padding forms occur.
  for (std::size_t n = 0; n < 70; ++n) {
    std::string bytes;
    // The cast keeps the low eight bits, so the values wrap from i = 7 on (270 becomes 14), and
    // bytes of 0x80 and above are covered.
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
    const std::string text = base64_encode(bytes);
    // Each started group of three bytes takes four characters: 32 bytes give 34 / 3 = 11 groups,
    // 44 characters.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text).value_or("<error>"), bytes) << n;
  }
}

// Known answers of AES-256-GCM with a 96-bit IV and no associated data (the GCM test cases
// 13 to 15 of McGrew and Viega, also in NIST's validation vectors).
TEST(RelayCipher, MatchesKnownAnswersAndRefusesTampering) {
  // All fields are hex. The last one is the ciphertext directly followed by the 16-byte tag, so an
  // empty plaintext leaves the tag alone.
  struct Case {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext_and_tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
       "7"
       "ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "a"
       "bcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const PayloadKey key = key_of(c.key);
    const std::string iv = unhex(c.iv);
    auto sealed = aes256gcm_seal(key, iv, unhex(c.plaintext));
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(hex(*sealed), c.ciphertext_and_tag);
    // A refusal becomes the hex of "<refused>", which cannot be mistaken for the empty plaintext
    // of the first case.
    EXPECT_EQ(hex(aes256gcm_open(key, iv, *sealed).value_or("<refused>")), c.plaintext);

    // Any flipped bit, in the ciphertext or the tag, and a wrong key or IV, are refused.
    for (std::size_t i = 0; i < sealed->size(); i += 7) {
      // A fresh copy for each position, so exactly one bit differs from the sealed text. Steps of
      // 7 reach the 16-byte tag at least twice.
      std::string bad = *sealed;
      bad[i] = static_cast<char>(bad[i] ^ 0x01);
      EXPECT_FALSE(aes256gcm_open(key, iv, bad)) << "byte " << i;
    }
    PayloadKey other = key;
    // Changes one bit in the last key byte, so a cipher that ignored the end of the key would be
    // noticed.
    other[31] ^= 0x80;
    EXPECT_FALSE(aes256gcm_open(other, iv, *sealed));
    std::string other_iv = iv;
    other_iv[0] ^= 0x01;
    EXPECT_FALSE(aes256gcm_open(key, other_iv, *sealed));
    EXPECT_FALSE(aes256gcm_open(key, iv, sealed->substr(0, 15)));  // shorter than a tag
  }
}

TEST(RelayEnvelope, CarriesNonceCiphertextAndTagWithAFreshNonce) {
  const PayloadKey key = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct Case {
    std::string plaintext;
    std::size_t length;
  };
  // The length is that of Base64 over a 12-byte nonce, the ciphertext and a 16-byte tag. For
  // "null" that is 12 + 4 + 16 = 32 bytes, so 44 characters; for "{}" it is 30 bytes and 40
  // characters.
  const Case cases[] = {{"null", 44}, {"{}", 40}, {R"({"a":1})", 48}};
  std::set<std::string> seen;
  for (const auto& c : cases) {
    // Sealing the same text twice under one key is what exposes a repeated nonce: the two
    // envelopes would be identical.
    for (int round = 0; round < 2; ++round) {
      auto envelope = seal_payload(key, c.plaintext);
      ASSERT_TRUE(envelope) << envelope.error();
      EXPECT_EQ(envelope->size(), c.length) << c.plaintext;
      EXPECT_TRUE(seen.insert(*envelope).second) << "nonce reused for " << c.plaintext;
      const std::string raw = base64_decode(*envelope).value();
      // Splits the envelope by hand, the first 12 bytes as nonce and the rest as ciphertext and
      // tag, so the layout is checked apart from open_payload.
      EXPECT_EQ(aes256gcm_open(key, raw.substr(0, 12), raw.substr(12)).value_or("<refused>"), c.plaintext);
      EXPECT_EQ(open_payload(key, *envelope).value_or("<refused>"), c.plaintext);
    }
  }
  // Not an envelope of this key: plain text, too short, damaged, or sealed under another key.
  const std::string good = seal_payload(key, "{}").value();
  std::string damaged = base64_decode(good).value();
  // The sealed "{}" has 30 bytes, with the tag from index 14 on, so byte 20 damages the tag and
  // leaves the ciphertext intact.
  damaged[20] = static_cast<char>(damaged[20] ^ 0x40);
  PayloadKey other = key;
  other[0] ^= 1;
  // An envelope needs at least 12 + 16 = 28 bytes. Twelve bytes are a nonce with nothing after it,
  // and 27 fall one short of a whole tag.
  for (const std::string& text :
       {std::string("hello"), base64_encode(std::string(12, 'x')), base64_encode(std::string(27, 'x')),
        base64_encode(damaged), seal_payload(other, "{}").value()})
    EXPECT_FALSE(open_payload(key, text)) << text;
}

TEST(RelayUrl, BuildsTheRelayAddressFromTheBaseUrl) {
  struct Case {
    std::string base;
    std::string url;
  };
  const std::string q = "?token=tok&device_id=dev&device_type=desktop";
  // Each "/api" at the very end is removed first, then the trailing slashes. So "/api/api"
  // disappears, while "/api/" does not end in "/api" and keeps it, losing just the slash. The
  // scheme changes from https to wss and from http to ws.
  const Case cases[] = {
      {"https://api.example.com/api", "wss://api.example.com/ws/orlo/relay/" + q},
      {"http://127.0.0.1:8000/", "ws://127.0.0.1:8000/ws/orlo/relay/" + q},
      {"https://h.example/api/", "wss://h.example/api/ws/orlo/relay/" + q},  // "/api" goes before the "/"
      {"https://h.example/api/api", "wss://h.example/ws/orlo/relay/" + q},
      {"https://h.example/prefix/api//", "wss://h.example/prefix/api/ws/orlo/relay/" + q},
      {"HTTPS://h.example", "wss://h.example/ws/orlo/relay/" + q},  // a scheme in any case
      {"HTTP://127.0.0.1:8000", "ws://127.0.0.1:8000/ws/orlo/relay/" + q},
      {"hTtPs://h.example/api", "wss://h.example/ws/orlo/relay/" + q},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_url(c.base, "tok", "dev"), c.url) << c.base;
  // Token and identifier cannot add or change query members.
  EXPECT_EQ(relay_url("https://h", "a&device_id=x y", "é"),
            "wss://h/ws/orlo/relay/?token=a%26device_id%3Dx%20y&device_id=%C3%A9&device_type=desktop");
}

TEST(RelayUrl, AcceptsTlsOrLoopbackOnly) {
  struct Case {
    std::string url;
    bool ok;
    bool tls;
    std::string host, port, target, host_header;
  };
  // Refused rows stop after ok, and the members left out are value-initialized and not looked at.
  // Without a port, wss gives 443 and ws gives 80, and the host header then names no port. An IPv6
  // host loses its brackets in host but keeps them in host_header.
  const Case cases[] = {
      {"wss://relay.example/ws/orlo/relay/?token=t", true, true, "relay.example", "443", "/ws/orlo/relay/?token=t",
       "relay.example"},
      {"wss://relay.example:8443/x", true, true, "relay.example", "8443", "/x", "relay.example:8443"},
      {"ws://127.0.0.1:9000/ws/orlo/relay/?a=b", true, false, "127.0.0.1", "9000", "/ws/orlo/relay/?a=b",
       "127.0.0.1:9000"},
      {"ws://localhost/r", true, false, "localhost", "80", "/r", "localhost"},
      {"ws://[::1]:81/r", true, false, "::1", "81", "/r", "[::1]:81"},
      {"ws://relay.example/ws/orlo/relay/", false},  // clear text off the machine
      {"ws://10.0.0.1/r", false},
      {"HTTPS://relay.example/r", false},
      {"wss://user:pw@relay.example/r", false},
      {"wss://relay.example:99999/r", false},
      {"wss:///r", false},
      {"wss://relay.example/r x", false},
  };
  for (const auto& c : cases) {
    auto ep = parse_relay_url(c.url);
    ASSERT_EQ(ep.ok(), c.ok) << c.url;
    if (!c.ok) {
      // The address carries the token in its query, so an error message must not repeat it.
      EXPECT_EQ(ep.error().find("relay.example/"), std::string::npos) << "error quotes the address: " << ep.error();
      // A refused address has no endpoint to compare.
      continue;
    }
    EXPECT_EQ(ep->tls, c.tls) << c.url;
    EXPECT_EQ(ep->host, c.host) << c.url;
    EXPECT_EQ(ep->port, c.port) << c.url;
    EXPECT_EQ(ep->target, c.target) << c.url;
    EXPECT_EQ(ep->host_header, c.host_header) << c.url;
  }
}

TEST(RelayFrames, OutgoingFrameTextHasSortedKeysAtEveryDepth) {
  const json payload = json::parse(R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null}})");
  // Without a target and without encryption, those two keys are left out entirely.
  EXPECT_EQ(relay_frame_text("note", payload, std::nullopt, false),
            R"({"payload":{"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1},"type":"note"})");
  EXPECT_EQ(relay_frame_text("heartbeat", json::object(), std::nullopt, false), R"({"payload":{},"type":"heartbeat"})");
  // An empty target is still a target: the key is written with an empty string, unlike
  // std::nullopt above.
  EXPECT_EQ(relay_frame_text("t", "ENV", std::string(), true),
            R"({"encrypted":true,"payload":"ENV","target_device_id":"","type":"t"})");
  EXPECT_EQ(relay_frame_text("t", nullptr, std::string("d-1"), false),
            R"({"payload":null,"target_device_id":"d-1","type":"t"})");
}

TEST(RelayFrames, ReadsIncomingFramesStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // type must be a string. payload must be present but may be null. The device ids may be null or
  // absent, ts takes whole or fractional numbers, and unknown keys are skipped. A repeated key or
  // text after the object is refused, while surrounding spaces are fine.
  const Case cases[] = {
      {R"({"type":"command","payload":{"a":1}})", true},
      {R"({"type":"command","payload":null})", true},
      {R"( {"type":"x","payload":1,"source_device_id":null,"source_device_type":"phone","ts":5} )", true},
      {R"({"type":"x","payload":1,"ts":1.5,"target_device_id":"me","encrypted":true,"other":[]})", true},
      {R"({"payload":{}})", false},
      {R"({"type":"command"})", false},
      {R"({"type":"x","payload":1,"ts":"now"})", false},
      {R"({"type":"x","payload":1,"source_device_id":7})", false},
      {R"({"type":"x","type":"y","payload":1})", false},
      {R"({"type":"x","payload":1} x)", false},
      {R"({"type":1,"payload":1})", false},
      {R"("command")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto m = parse_relay_message(c.text);
    EXPECT_EQ(m.ok(), c.ok) << c.text << (m.ok() ? "" : " -> " + m.error());
  }
  auto m = parse_relay_message(R"({"type":"t","payload":{"k":"v"},"source_device_id":"phone-1","ts":12})").value();
  EXPECT_EQ(m.type, "t");
  // The double braces make nlohmann build an object, since the inner pair starts with a string.
  EXPECT_EQ(m.payload, json({{"k", "v"}}));
  EXPECT_EQ(m.source_device_id, "phone-1");
  EXPECT_FALSE(m.source_device_type);
  // ts is compared as a floating point number, though the frame wrote it as the integer 12.
  EXPECT_EQ(m.ts, 12.0);
}

TEST(RelayBackoff, WaitsGrowToTheLastEntryAndStayThere) {
  // Taken from the build configuration, so changing the configured waits means changing the
  // expected list too.
  const std::vector<std::chrono::milliseconds> table = relay_timing_from_build_config().backoff;
  const std::chrono::milliseconds expected[] = {1s, 2s, 5s, 10s, 30s, 60s, 60s, 60s};
  for (std::uint64_t attempt = 0; attempt < std::size(expected); ++attempt)
    EXPECT_EQ(relay_backoff_wait(table, attempt), expected[attempt]) << attempt;
  // The largest attempt number there is: the lookup has to stay at the last entry without wrapping
  // round to an early one.
  EXPECT_EQ(relay_backoff_wait(table, ~std::uint64_t{0}), 60s);
}

TEST(RelayBackoff, JitterOnlyShortensAWaitAndByAtMostItsShare) {
  // The fixed seed gives the same draws on each run with the same implementation, so a failure can
  // be repeated.
  std::mt19937_64 rng(7);
  EXPECT_EQ(relay_jittered_wait(10s, 0, rng), 10s);
  EXPECT_EQ(relay_jittered_wait(0s, 20, rng), 0s);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto w = relay_jittered_wait(10s, 20, rng);
    // A share of 20 percent of 10 seconds is 2 seconds, so the shortest allowed wait is 8 seconds.
    ASSERT_GE(w, 8s);
    ASSERT_LE(w, 10s);
    seen.insert(w.count());
  }
  // Guards against jitter that stays within bounds but returns only a few different waits.
  EXPECT_GT(seen.size(), 100u) << "the waits are not spread";
  // A share of 500 percent taken literally could subtract up to 5 seconds from 1, so the wait has
  // to be kept from going below zero.
  for (int i = 0; i < 100; ++i) ASSERT_GE(relay_jittered_wait(1s, 500, rng), 0s) << "a share over the whole";
}

TEST(RelayBackoff, TheLogSaysAWaitAsItIs) {
  // Milliseconds are shown as seconds without rounding: 1250 gives 1.25, and 35 keeps its leading
  // zeros as 0.035. Trailing zeros are dropped, so 800 gives 0.8 and 1000 gives a plain 1.
  const std::pair<std::chrono::milliseconds, std::string> cases[] = {{800ms, "0.8s"},   {1s, "1s"},   {35ms, "0.035s"},
                                                                     {1250ms, "1.25s"}, {60s, "60s"}, {0ms, "0s"}};
  for (const auto& [wait, text] : cases) EXPECT_EQ(relay_wait_text(wait), text) << wait.count();
}

}  // namespace
}  // namespace orlo::relay
