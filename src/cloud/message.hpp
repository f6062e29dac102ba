#pragma once
// The conversation of a cloud turn: messages with their attached images, and the forms in
// which each protocol sends one message.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"
#include "util/result.hpp"

namespace orlo::cloud {

// An attached file as the page sends it; only `type` "image" is sent, `data` is base64 text.
struct Attachment {
  std::string type;
  std::string name;
  std::string media_type;
  std::string data;
  bool operator==(const Attachment&) const = default;
};

struct CloudChatMessage {
  std::string role;
  std::string content;
  std::vector<Attachment> attachments;
  bool operator==(const CloudChatMessage&) const = default;
};

// A list of attachments (objects with the four texts, or arrays of them in order).
Result<std::vector<Attachment>> read_attachments(const nlohmann::json& value);

// The Anthropic form: nothing for a "system" message (the system prompt travels apart); the
// content as a text, or, with attachments, image blocks followed by a text block.
std::optional<nlohmann::json> to_anthropic_message(const CloudChatMessage& message);

// The OpenAI-compatible form: the content as a text, or, with attachments, image_url parts
// (data URLs) followed by a text part. Every role is sent as it is.
nlohmann::json to_openai_message(const CloudChatMessage& message);

}  // namespace orlo::cloud

namespace orlo::records {
template <>
struct RecordInfo<cloud::Attachment> {
  static constexpr std::string_view name = "Attachment";
  static constexpr auto fields =
      std::make_tuple(field("type", &cloud::Attachment::type), field("name", &cloud::Attachment::name),
                      field("media_type", &cloud::Attachment::media_type), field("data", &cloud::Attachment::data));
};
}  // namespace orlo::records
