#include "cloud/turn.hpp"

namespace orlo::cloud {

Result<std::string> cloud_chat_stream(shell::App& app, CloudTurn turn) {
  // Byte for byte: "Anthropic" or any other spelling is an OpenAI-compatible provider.
  if (turn.provider.id == kAnthropicId) return anthropic_chat_stream(app, std::move(turn));
  return openai_chat_stream(app, std::move(turn));
}

}  // namespace orlo::cloud
