#pragma once
// The window host's side of the page bridge, without any GTK in it: reading the page's
// messages, and the script texts that carry replies, events and channel messages back.
// Everything sent to the page travels as a JavaScript string literal of JSON text, which the
// page parses; no text is ever spliced into script as code.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell::window {

// One call the page posted: {"kind":"invoke","id":<number>,"cmd":<string>,"args":<object>}.
struct PageCall {
  nlohmann::json id;  // a number, echoed back unchanged
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// Outcome of reading a posted message. A message with a usable id but other faults still
// yields the id, so the page's pending call can be rejected instead of left waiting.
struct ParsedMessage {
  Result<PageCall> call;
  nlohmann::json id;  // null when no numeric id could be read
};

ParsedMessage parse_page_message(std::string_view text);

// A JavaScript string literal whose value is exactly `text`: JSON string encoding, with
// U+2028 and U+2029 escaped as well and invalid UTF-8 replaced.
std::string script_string_literal(std::string_view text);

// `window.__orlo_host.reply(<literal of {"id":..,"ok":..,"value":..}>)`; `value_json` must be
// JSON text (as Reply hands it over).
std::string reply_script(const nlohmann::json& id, bool ok, std::string_view value_json);
// `window.__orlo_host.event(<literal of the envelope text>)`.
std::string event_script(std::string_view envelope_json);
// `window.__orlo_host.channel(<literal of the message text>)`.
std::string channel_script(std::string_view message_json);

// The script put into every page at document start: a placeholder for the host callbacks
// (the page's bridge replaces it) and the click handler that opens `_blank` links through
// `plugin:shell|open`.
const std::string& page_start_script();

}  // namespace orlo::shell::window
