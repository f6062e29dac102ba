/*
 * Turns text posted by the page into a checked call, and turns replies, events and channel
 * messages into script text for the page to run. Inbound text goes through a bounded JSON parse
 * and then checks of its id, kind, command and arguments, in that order. Outbound text is encoded
 * as a string literal and wrapped in a call on the page's host object. The functions share no
 * mutable state, so they can be called in any order.
 */
#include "shell/window/bridge_codec.hpp"

#include "util/build_config.hpp"
#include "util/json_parse.hpp"

namespace orlo::shell::window {

using json = nlohmann::json;

namespace {

// Null stands for "no usable id". Negative and fractional numbers pass, and the link handler in
// the start script relies on negative ones.
json numeric_id(const json& msg) {
  if (!msg.is_object()) return nullptr;
  if (auto it = msg.find("id"); it != msg.end() && it->is_number()) return *it;
  return nullptr;
}

// The id of a message refused for its shape, read with every nested value skipped (the
// skipping parser builds nothing for them), so that the page's call can still be answered.
json id_of_refused_message(std::string_view text) {
  // Returning false discards the value. For `{"id":7,"args":{"a":1}}` the outer object, at depth
  // 0, and the id, at depth 1, are kept, while the start of `args` at depth 1 drops that whole
  // subtree.
  auto top_level_only = [](int depth, json::parse_event_t event, json&) {
    return depth == 0 ||
           (depth == 1 && event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
  };
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // gives a null id.
  return numeric_id(json::parse(text, top_level_only, /*allow_exceptions=*/false));
}

}  // namespace

ParsedMessage parse_page_message(std::string_view text) {
  const std::size_t max_values = build_config().page_call_max_values;
  auto parsed = parse_json(text, JsonErrorDetail::Quoted, max_values);
  if (!parsed) {
    // Tells a message over its bounds, whose id is worth a second reading, from text that is not
    // JSON at all.
    if (auto refusal = json_shape_refusal(text, max_values))
      return {fail("the message is " + *refusal), id_of_refused_message(text)};
    return {fail("the message is not JSON"), nullptr};
  }
  json msg = std::move(*parsed);
  if (!msg.is_object()) return {fail("the message is not a JSON object"), nullptr};
  json id = numeric_id(msg);
  // Captures `id` by reference and copies it into each refusal, so `id` has to be read first.
  auto bad = [&](std::string why) { return ParsedMessage{fail(std::move(why)), id}; };
  if (id.is_null()) return bad("the message has no numeric id");
  auto kind = msg.find("kind");
  if (kind == msg.end() || !kind->is_string() || *kind != "invoke") return bad("unknown message kind");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return bad("the message has no command name");
  // Missing or null arguments leave this empty object in place, so `args` is an object in every
  // accepted call.
  PageCall call{id, cmd->get<std::string>(), json::object()};
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return bad("the arguments of " + call.cmd + " are not an object");
    call.args = std::move(*args);
  }
  return {std::move(call), id};
}

std::string script_string_literal(std::string_view text) {
  // Non-ASCII characters stay raw here, which is why the loop below can look for separators by
  // their UTF-8 bytes. The replace handler keeps ill-formed input from throwing.
  std::string lit = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  // JSON allows the line and paragraph separators raw inside strings; older JavaScript
  // engines end a string literal at them, so they are always escaped.
  std::string out;
  out.reserve(lit.size());
  for (size_t i = 0; i < lit.size(); ++i) {
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; each three-byte sequence becomes a six-character
    // escape.
    if (i + 2 < lit.size() && static_cast<unsigned char>(lit[i]) == 0xE2 &&
        static_cast<unsigned char>(lit[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(lit[i + 2]) == 0xA8 || static_cast<unsigned char>(lit[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(lit[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += lit[i];
  }
  return out;
}

namespace {
// `hook` goes into the script unescaped, so it must be a fixed name, as it is in the callers
// below.
std::string host_call(const char* hook, std::string_view text) {
  // Guarded, so that a message arriving while a page is being replaced does no harm.
  return std::string("window.__orlo_host&&window.__orlo_host.") + hook + "(" + script_string_literal(text) + ");";
}
}  // namespace

// `value_json` is pasted in unchecked: id 7, ok and an empty value give
// `{"id":7,"ok":true,"value":null}`, which is then encoded again as a literal.
std::string reply_script(const json& id, bool ok, std::string_view value_json) {
  std::string text = "{\"id\":" + id.dump() + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
  text.append(value_json.empty() ? std::string_view("null") : value_json);
  text += "}";
  return host_call("reply", text);
}

std::string event_script(std::string_view envelope_json) { return host_call("event", envelope_json); }

std::string channel_script(std::string_view message_json) { return host_call("channel", message_json); }

const std::string& page_start_script() {
  // The click listener runs in the capture phase, before handlers on the link itself, and posts
  // the same message shape that parse_page_message accepts.
  static const std::string script = R"JS((function () {
  'use strict';
  // Host callbacks until the page's bridge installs its own: messages before then are dropped.
  if (!Object.prototype.hasOwnProperty.call(window, '__orlo_host')) {
    window.__orlo_host = { reply: function () {}, event: function () {}, channel: function () {} };
  }
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orlo;
  if (!handler) return;
  // Negative ids never meet the page's own call ids, so their replies are ignored by it.
  var nextId = -1;
  var allowed = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', function (ev) {
    var el = ev.target;
    while (el && !(el.nodeType === 1 && el.tagName.toLowerCase() === 'a')) el = el.parentNode;
    if (!el) return;
    var href = el.href;
    if (typeof href !== 'string' || href === '' || el.target !== '_blank' || !allowed.test(href)) return;
    ev.preventDefault();
    handler.postMessage(JSON.stringify({ kind: 'invoke', id: nextId--, cmd: 'plugin:shell|open', args: { path: href } }));
  }, true);
})();
)JS";
  return script;
}

}  // namespace orlo::shell::window
