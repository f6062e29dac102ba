#pragma once
// One chat turn against the local model server: the conversation and the tool list go out,
// the answer streams back as chat events, every tool call the model makes is run (through the
// chat turn's routing and approval gate) and answered, interrupts typed meanwhile are handed
// over, and the model is asked again until it answers without tool calls.
#include <string>
#include <string_view>
#include <vector>

#include "chat/turn.hpp"
#include "mcp/running_server.hpp"
#include "records/ollama.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::local_llm {

// The full answer text of all exchanges, or an error text: "Ollama stream request failed: {}",
// "Stream read error: {}", or "Ollama error: {}" when the server answers with an error, or
// "Cancelled". `tools`: what the turn offers the model, and where its calls of server tools go.
// `cancel`: the token of a turn the caller registered; none registers one here.
Result<std::string> ollama_chat_stream(shell::App& app, const std::vector<records::OllamaChatMessage>& messages,
                                       const chat::OfferedTools& tools, std::string_view model,
                                       std::string_view conversation_id, chat::BuiltinExecutor run_builtin = {},
                                       std::shared_ptr<http::CancelToken> cancel = nullptr);

}  // namespace orlo::local_llm
