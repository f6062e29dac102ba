#pragma once
// Records of the local model server's answers: one streamed chat message with its tool
// calls, and the installed-model list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

// One message of a chat history, oldest first: role and content, passed on unchanged.
struct OllamaChatMessage {
  std::string role;
  std::string content;
  bool operator==(const OllamaChatMessage&) const = default;
};

struct OllamaToolFunction {
  std::string name;
  json arguments;  // any JSON value, null included; a text is kept as a text
  bool operator==(const OllamaToolFunction&) const = default;
};

struct OllamaToolCall {
  OllamaToolFunction function;
  bool operator==(const OllamaToolCall&) const = default;
};

struct OllamaStreamMessage {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::vector<OllamaToolCall>> tool_calls;
  bool operator==(const OllamaStreamMessage&) const = default;
};

struct OllamaListModel {
  std::string name;
  std::uint64_t size = 0;
  std::string modified_at;
  bool operator==(const OllamaListModel&) const = default;
};

template <>
struct RecordInfo<OllamaChatMessage> {
  static constexpr std::string_view name = "OllamaChatMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &OllamaChatMessage::role), field("content", &OllamaChatMessage::content));
};

template <>
struct RecordInfo<OllamaToolFunction> {
  static constexpr std::string_view name = "OllamaToolFunction";
  static constexpr auto fields =
      std::make_tuple(field("name", &OllamaToolFunction::name), field("arguments", &OllamaToolFunction::arguments));
};

template <>
struct RecordInfo<OllamaToolCall> {
  static constexpr std::string_view name = "OllamaToolCall";
  static constexpr auto fields = std::make_tuple(field("function", &OllamaToolCall::function));
};

template <>
struct RecordInfo<OllamaStreamMessage> {
  static constexpr std::string_view name = "OllamaStreamMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &OllamaStreamMessage::role), field("content", &OllamaStreamMessage::content),
                      field("tool_calls", &OllamaStreamMessage::tool_calls));
};

template <>
struct RecordInfo<OllamaListModel> {
  static constexpr std::string_view name = "OllamaListModel";
  static constexpr auto fields =
      std::make_tuple(field("name", &OllamaListModel::name), field("size", &OllamaListModel::size),
                      field("modified_at", &OllamaListModel::modified_at));
};

// A chat history: an array of messages, each an object or a [role, content] pair.
Result<std::vector<OllamaChatMessage>> deserialize_chat_history(const json& value);

// Null gives no message / no list; otherwise the strict record rules apply.
Result<std::optional<OllamaStreamMessage>> deserialize_ollama_stream_message(const json& value);
Result<std::optional<std::vector<OllamaListModel>>> deserialize_ollama_list_model(const json& value);

std::string serialize_ollama_models(const std::vector<OllamaListModel>& models);

}  // namespace orlo::records
