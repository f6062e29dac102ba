#pragma once
// Correction of a raw speech transcript by the local model: one short, non-streamed
// generation; whatever goes wrong, the raw text is the answer.
#include <string>
#include <string_view>

namespace orlo::shell {
class App;
}

namespace orlo::local_llm {

// The request's prompt for a raw transcript.
std::string cleanup_prompt(std::string_view raw);

// The corrected text, or `raw` unchanged.
std::string cleanup_transcript(shell::App& app, const std::string& raw);

}  // namespace orlo::local_llm
