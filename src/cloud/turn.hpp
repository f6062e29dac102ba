#pragma once
// One chat turn on a cloud model: the provider's protocol loop (Anthropic Messages for the id
// "anthropic", OpenAI-compatible chat completions for every other id) streams the answer as
// chat events, runs the tools the model calls (through the one approval gate), hands their
// results back, and asks again until the model answers without tool calls.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tool_servers.hpp"
#include "cloud/message.hpp"
#include "cloud/providers.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::cloud {

// Everything one turn needs besides the application.
struct CloudTurn {
  std::vector<CloudChatMessage> conversation;  // a "system" message carries the system prompt
  chat::OfferedTools offered;                  // what the model is offered, and where its server tools' calls go
  CloudProvider provider;
  std::string api_key;
  std::string conversation_id;
  // Every tool call waits for the user's approval, reading ones included.
  bool approve_every_tool = false;
  // Stops the turn: its stream, a waiting approval question, and the next request.
  std::shared_ptr<http::CancelToken> cancel;
};

// The full text of the turn (all exchanges), or the error text that ended it.
Result<std::string> cloud_chat_stream(shell::App& app, CloudTurn turn);

// The two protocol loops; `cloud_chat_stream` picks one by the provider id.
Result<std::string> anthropic_chat_stream(shell::App& app, CloudTurn turn);
Result<std::string> openai_chat_stream(shell::App& app, CloudTurn turn);

}  // namespace orlo::cloud
