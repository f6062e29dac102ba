#pragma once
// What the program knows of the local model server: is it installed, is it running, which
// models it holds, and which one the user chose (settings key `ollama_model`).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/ollama.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::local_llm {

// A regular executable file of that name in a directory of PATH, found as a shell would find
// it (an empty PATH entry is the current directory).
bool is_ollama_installed();

// The user's model, or the default when the key is missing or not a text.
std::string selected_model(shell::App& app);

// The `get_ollama_status` answer: installed, running, models (only when running),
// selected_model, in that order; fetch_models' error when the running server's list cannot be
// read.
Result<nlohmann::ordered_json> ollama_status(shell::App& app);

// Probes once and emits `ollama-status` {running, installed}; every failure is swallowed.
void report_ollama_status(shell::App& app);

}  // namespace orlo::local_llm
