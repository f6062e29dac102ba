/*
 * Sets the limits of a streamed model reply and reads its lines as JSON. model_event builds on
 * read_model_json and narrows its result to objects, handing errors back through `failure`.
 */
#include "local_llm/model_stream.hpp"

#include "util/build_config.hpp"
#include "util/json_grammar.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"

namespace orlo::local_llm {

void bound_model_reply(http::Request& req) {
  const BuildConfig& cfg = build_config();
  req.idle_timeout = cfg.model_reply_idle_timeout;
  req.timeout = cfg.stream_max_duration;
  req.max_body = cfg.stream_max_bytes;
}

Result<std::optional<nlohmann::json>> read_model_json(std::string_view text, std::string_view what) {
  auto value = parse_json(text, JsonErrorDetail::Quoted, peer_json::kModelStream);
  if (value) return std::optional<nlohmann::json>(std::move(*value));
  // Reached only when parsing failed: the grammar check separates text that is no JSON, which is
  // skipped, from valid JSON that broke a bound.
  if (!json_grammar_valid(text)) return std::optional<nlohmann::json>();
  std::string error = std::string(what) + " that cannot be read: " + value.error();
  logger("model_stream")->warn("{}", error);
  return fail(std::move(error));
}

std::optional<nlohmann::json> model_event(std::string_view text, std::string_view what,
                                          std::optional<std::string>& failure) {
  auto read = read_model_json(text, what);
  if (!read) {
    failure = std::move(read).take_error().text;
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as `[1]`, is skipped without setting `failure`.
  if (!*read || !(*read)->is_object()) return std::nullopt;
  return std::move(*read);
}

}  // namespace orlo::local_llm
