#pragma once
// Chat turns answered by command-line coding agents started as child processes: "claude"
// (its JSON stream, resumed per conversation through the remembered session identifier),
// "gemini" and "copilot" (the `gh` program, one combined prompt).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ollama.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::local_llm {

// The Claude session identifier last reported for a conversation, kept for the process's life.
std::optional<std::string> find_cli_session(std::string_view conversation_id);
void store_cli_session(std::string_view conversation_id, std::string session_id);
void remove_cli_session(std::string_view conversation_id);

// Starts the agent with the prompt as its one argument and streams what it prints as chat
// events; the whole printed text. Errors: "Failed to start {} ({}): {}. Is it installed?", a
// read error, "Cancelled", or "{} exited with code {}" (with its standard error) when it
// failed without printing anything.
Result<std::string> run_cli_agent_process(shell::App& app, std::string_view program, std::string_view prompt,
                                          std::string_view conversation_id,
                                          std::shared_ptr<http::CancelToken> cancel = nullptr);

// The text the Gemini and Copilot agents get after the system prompt.
std::string cli_conversation_text(const std::vector<records::OllamaChatMessage>& history, std::string_view message);

struct CliTurn {
  std::string message;  // as typed, route prefix included
  std::string conversation_id;
  std::vector<records::OllamaChatMessage> history;
  std::string engine;
  std::string model;
  std::string site_domain;
  std::vector<std::string> site_products;
  // Set by Stop: ends the agent process and the turn without a reply.
  std::shared_ptr<http::CancelToken> cancel;
};

// One turn; nothing or the error text.
Status cli_chat_stream(shell::App& app, const CliTurn& turn);

}  // namespace orlo::local_llm
