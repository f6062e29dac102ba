/*
 * Each reader passes an already-parsed value to the field-table reader, so errors carry no text
 * position; the one writer gives compact JSON.
 */
#include "records/ollama.hpp"

namespace orlo::records {

Result<std::vector<OllamaChatMessage>> deserialize_chat_history(const json& value) {
  return read_value<std::vector<OllamaChatMessage>>(value);
}

// Callers check twice: the Result for a failed read, then the optional for a null.
Result<std::optional<OllamaStreamMessage>> deserialize_ollama_stream_message(const json& value) {
  return read_value<std::optional<OllamaStreamMessage>>(value);
}

Result<std::optional<std::vector<OllamaListModel>>> deserialize_ollama_list_model(const json& value) {
  return read_value<std::optional<std::vector<OllamaListModel>>>(value);
}

std::string serialize_ollama_models(const std::vector<OllamaListModel>& models) { return write_json(models); }

}  // namespace orlo::records
