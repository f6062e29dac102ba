/*
 * Sends a raw transcript to the user's chosen model for correction and returns the trimmed answer.
 * `cleanup_transcript` puts the prompt together, posts it and has `read_generate_response` check
 * the reply. A failed request and an unreadable reply both end in one logged warning and the raw
 * text, so callers have no error to handle.
 */
#include "local_llm/transcript.hpp"

#include <nlohmann/json.hpp>

#include "local_llm/ollama_client.hpp"
#include "local_llm/status.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/unicode.hpp"

namespace orlo::local_llm {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPromptHead =
    "You are a speech-to-text correction assistant. The following text was transcribed by a streaming STT model and "
    "may contain errors — dropped word beginnings, mangled proper nouns, filler artifacts, or misheard words.\n"
    "Fix the transcription to reflect what the user most likely said. Output ONLY the corrected text, nothing else. "
    "Keep it as a natural spoken command.\n"
    "If the text is already correct or you're unsure, output it unchanged.\n"
    "\n"
    "Raw transcript: ";

// The `response` of a generation answer: an object with a text `response` and a boolean
// `done`, both required.
Result<std::string> read_generate_response(const std::string& body) {
  json v = parse_json_or_discarded(body, peer_json::kModelStream);
  if (v.is_discarded()) return fail("expected value at line 1 column 1");
  if (!v.is_object()) return fail("invalid type: expected struct OllamaGenerateResponse");
  auto response = v.find("response");
  auto done = v.find("done");
  if (response == v.end()) return fail("missing field `response`");
  if (done == v.end()) return fail("missing field `done`");
  if (!response->is_string()) return fail("invalid type for `response`: expected a string");
  if (!done->is_boolean()) return fail("invalid type for `done`: expected a boolean");
  return response->get<std::string>();
}

}  // namespace

std::string cleanup_prompt(std::string_view raw) { return std::string(kPromptHead) + std::string(raw); }

std::string cleanup_transcript(shell::App& app, const std::string& raw) {
  std::string model = selected_model(app);
  if (!probe_running()) return raw;
  // `stream` is false so that the reply is one JSON object, which `read_generate_response` can
  // parse whole; `num_predict` caps the length of the generated text.
  json body = {{"model", model},
               {"prompt", cleanup_prompt(raw)},
               {"stream", false},
               {"options", {{"temperature", 0.1}, {"num_predict", 100}}}};
  std::string error;
  auto resp = post_json("/api/generate", body, build_config().ollama_cleanup_timeout);
  if (!resp) {
    error = "Ollama request failed: " + resp.error();
  } else if (auto response = read_generate_response(resp->body); !response) {
    error = "Failed to parse Ollama response: " + response.error();
  } else {
    std::string trimmed(unicode::trim_white_space(*response));
    // A reply of nothing but white space must not wipe out what the user said: " open it\n"
    // becomes "open it", while " \n" gives back `raw`.
    std::string result = trimmed.empty() ? raw : trimmed;
    if (result != raw) logger()->info("[stt-cleanup] '{}' → '{}'", raw, result);
    return result;
  }
  logger()->warn("[stt-cleanup] failed, using raw: {}", error);
  return raw;
}

}  // namespace orlo::local_llm
