/*
 * Builds requests to the speech service and turns its answers into a clip or a voice id. Both
 * calls refuse a key that cannot stand in a header, send through one helper that caps the body,
 * and then judge the answer in a fixed order: transport failure, HTTP status, size, content.
 * Cloning first reads the samples into memory and packs them into a multipart body whose boundary
 * must match the one named in the Content-Type header.
 */
#include "voice/elevenlabs_client.hpp"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <nlohmann/json.hpp>

#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/read_file.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

// "401 Unauthorized", or the number and "<unknown status code>" for a code without a phrase.
std::string status_words(long status) {
  auto phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// A key with a line break or another control character would end the header line early.
bool header_value_allowed(std::string_view v) {
  // Read as unsigned char: where char is signed, bytes from 0x80 up would be negative and count as
  // control characters. Tab is allowed.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Size is a flag and not an error, so that callers can look at the HTTP status first.
struct Answer {
  http::Response response;
  bool too_large = false;
};

// Sends `req`, keeping at most `kMaxCloudAnswerBytes` of the body.
Result<Answer> send_bounded(http::Request req) {
  Answer out;
  std::string body;
  req.on_data = [&](std::string_view piece) {
    // A piece that would pass the limit is dropped whole, so the body never exceeds 64 MiB;
    // exactly 64 MiB is still accepted.
    if (body.size() + piece.size() > kMaxCloudAnswerBytes) {
      out.too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  ORLO_TRY(out.response, http::send(req));
  // The pieces were collected here, so they are put where callers look for the body.
  out.response.body = std::move(body);
  return out;
}

// The service's answer as quoted in an error: its start only, never megabytes of it.
std::string body_text(const std::string& body) { return utf8::excerpt(body, 1000); }

// A name such as a"b.wav becomes a%22b.wav; other characters, '%' among them, pass unchanged.
std::string escape_disposition(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string random_boundary() {
  unsigned char bytes[32];
  // The second source serves when OpenSSL cannot supply random bytes. Randomness is what keeps the
  // boundary from turning up inside a sample.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  std::string out;
  char hex[3];
  for (int i = 0; i < 32; ++i) {
    // A dash goes before bytes 8, 16 and 24: 64 digits and 3 dashes make 67 characters, within the
    // 70 that MIME allows a boundary.
    if (i > 0 && i % 8 == 0) out += '-';
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

std::string multipart_body(std::string_view boundary, std::string_view name_field, const std::vector<FormFile>& files) {
  std::string out;
  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  out += delimiter;
  // The empty line ends the part's headers. The voice name follows as content, so it needs no
  // escaping.
  out += "Content-Disposition: form-data; name=\"name\"\r\n\r\n";
  out += name_field;
  out += "\r\n";
  for (const auto& f : files) {
    out += delimiter;
    out += "Content-Disposition: form-data; name=\"files\"; filename=\"" + escape_disposition(f.file_name) + "\"\r\n";
    out += "Content-Type: " + f.content_type + "\r\n\r\n";
    out += f.bytes;
    out += "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body; without them a reader would
  // expect another part.
  out += "--" + std::string(boundary) + "--\r\n";
  return out;
}

Result<std::string> synthesize_speech(std::string_view api_key, std::string_view voice_id, std::string_view text) {
  if (!header_value_allowed(api_key)) return fail("ElevenLabs request failed: invalid header value for xi-api-key");
  nlohmann::json body = {{"text", text},
                         {"model_id", "eleven_monolingual_v1"},
                         {"voice_settings", {{"stability", 0.5}, {"similarity_boost", 0.75}}}};
  http::Request req;
  req.method = "POST";
  req.url = build_config().elevenlabs_origin + "/v1/text-to-speech/" + escape_component(voice_id);
  req.headers = {{"xi-api-key", std::string(api_key)}, {"Content-Type", "application/json"}, {"Accept", "audio/mpeg"}};
  // `text` must be valid UTF-8, since dump with its default settings throws on anything else.
  req.body = body.dump();
  auto answer = send_bounded(std::move(req));
  if (!answer) return fail("ElevenLabs request failed: " + answer.error());
  const auto& resp = answer->response;
  // Status comes before size, so an oversized error page is still reported with its status and
  // opening words.
  if (!resp.success()) return fail("ElevenLabs error (" + status_words(resp.status) + "): " + body_text(resp.body));
  if (answer->too_large)
    return fail("Failed to read audio: the answer is larger than " + std::to_string(kMaxCloudAnswerBytes) + " bytes");
  // Moved through `answer` because `resp` is a const view of it and would force a copy of the
  // clip.
  return std::move(answer->response.body);
}

Result<std::string> clone_voice(std::string_view api_key, std::string_view name, const std::vector<fs::path>& samples) {
  std::vector<FormFile> files;
  std::size_t total = 0;
  for (const auto& path : samples) {
    auto bytes = read_regular_file(AT_FDCWD, path, own_file_max::kVoiceSample);
    if (!bytes) return fail("Failed to read " + utf8::lossy(path.native()) + ": " + bytes.error());
    // Added up after each file, so reading stops at the first sample that takes the sum over the
    // limit.
    total += bytes->size();
    if (total > kMaxCloudAnswerBytes)
      return fail("Failed to read " + utf8::lossy(path.native()) + ": the samples are larger than " +
                  std::to_string(kMaxCloudAnswerBytes) + " bytes together");
    // Only the last path component is sent, not the folders above it.
    files.push_back({path.filename().native(), "audio/wav", std::move(*bytes)});
  }
  if (!header_value_allowed(api_key)) return fail("Voice clone request failed: invalid header value for xi-api-key");
  std::string boundary = random_boundary();
  http::Request req;
  req.method = "POST";
  req.url = build_config().elevenlabs_origin + "/v1/voices/add";
  req.headers = {{"xi-api-key", std::string(api_key)}, {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  req.body = multipart_body(boundary, name, files);
  auto answer = send_bounded(std::move(req));
  if (!answer) return fail("Voice clone request failed: " + answer.error());
  const auto& resp = answer->response;
  if (!resp.success()) return fail("ElevenLabs clone error (" + status_words(resp.status) + "): " + body_text(resp.body));
  if (answer->too_large) return fail("The service's answer could not be read: it is too large");
  auto parsed = parse_json(resp.body, JsonErrorDetail::Quoted, peer_json::kSpeechService);
  if (!parsed) return fail(http::with_details("The service's answer could not be read", parsed.error()));
  if (!parsed->is_object()) return fail("No voice_id in response");
  auto it = parsed->find("voice_id");
  // A missing id and one of another type give the same error; without the type test, get would
  // throw on a number.
  if (it == parsed->end() || !it->is_string()) return fail("No voice_id in response");
  return it->get<std::string>();
}

}  // namespace orlo::voice
