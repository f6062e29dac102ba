/*
 * Reads attachments from JSON and turns one chat message into the object that the Anthropic or the
 * OpenAI-compatible protocol takes. Both converters pick the list form as soon as there is an
 * attachment, even when none of them is an image.
 */
#include "cloud/message.hpp"

namespace orlo::cloud {

using json = nlohmann::json;

Result<std::vector<Attachment>> read_attachments(const json& value) {
  return records::read_value<std::vector<Attachment>>(value);
}

std::optional<json> to_anthropic_message(const CloudChatMessage& message) {
  if (message.role == "system") return std::nullopt;
  if (message.attachments.empty()) return json{{"role", message.role}, {"content", message.content}};
  json blocks = json::array();
  for (const Attachment& a : message.attachments) {
    if (a.type != "image") continue;
    blocks.push_back({{"type", "image"},
                      {"source", {{"type", "base64"}, {"media_type", a.media_type}, {"data", a.data}}}});
  }
  // Empty text gets no block: one image without words becomes a list of exactly one image block.
  if (!message.content.empty()) blocks.push_back({{"type", "text"}, {"text", message.content}});
  return json{{"role", message.role}, {"content", std::move(blocks)}};
}

json to_openai_message(const CloudChatMessage& message) {
  if (message.attachments.empty()) return json{{"role", message.role}, {"content", message.content}};
  json parts = json::array();
  for (const Attachment& a : message.attachments) {
    if (a.type != "image") continue;
    // The two values that the Anthropic form sends apart are joined here: image/png with the data
    // AAAA gives "data:image/png;base64,AAAA".
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + a.media_type + ";base64," + a.data}}}});
  }
  if (!message.content.empty()) parts.push_back({{"type", "text"}, {"text", message.content}});
  return json{{"role", message.role}, {"content", std::move(parts)}};
}

}  // namespace orlo::cloud
