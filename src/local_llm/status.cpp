/*
 * Answers what is known of the model server by looking again on each call, with no state kept
 * here: PATH is walked for the program and the server is probed. The two findings are independent,
 * so a server can count as running while no program is on PATH.
 */
#include "local_llm/status.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "db/settings.hpp"
#include "local_llm/ollama_client.hpp"
#include "shell/app.hpp"

namespace orlo::local_llm {

namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  // Directories can pass the X_OK test too, so the file type is checked first.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

bool is_ollama_installed() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    // `/usr/bin::/opt` yields `/usr/bin`, an empty entry read as `.`, and `/opt`; with no colon
    // left, `substr` takes the whole rest.
    std::string_view dir = rest.substr(0, colon);
    if (is_executable_file(fs::path(dir.empty() ? "." : std::string(dir)) / "ollama")) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string selected_model(shell::App& app) {
  return db::get_setting(app, "ollama_model").value_or(std::string(kDefaultModel));
}

Result<nlohmann::ordered_json> ollama_status(shell::App& app) {
  std::string model = selected_model(app);
  bool installed = is_ollama_installed();
  bool running = probe_running();
  std::vector<records::OllamaListModel> models;
  if (running) {
    ORLO_TRY(models, fetch_models());
  }
  nlohmann::ordered_json out;
  out["installed"] = installed;
  out["running"] = running;
  out["models"] = nlohmann::ordered_json::parse(records::serialize_ollama_models(models));
  out["selected_model"] = model;
  return out;
}

void report_ollama_status(shell::App& app) {
  bool running = probe_running();
  bool installed = is_ollama_installed();
  app.emit("ollama-status", nlohmann::json{{"running", running}, {"installed", installed}});
}

}  // namespace orlo::local_llm
