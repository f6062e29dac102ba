#pragma once
// What every streamed model reply shares, the local model server's and the cloud providers':
// the bounds of the request that carries it, and the reading of its lines as JSON.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::local_llm {

// A model's reply may take as long as the model writes: it ends when nothing has arrived for
// `model_reply_idle_timeout`, or when it has run `stream_max_duration` (keep-alives reset the
// idle clock), never at the generic request bound; it takes at most `stream_max_bytes`.
void bound_model_reply(http::Request& req);

// One line or event of a model server's answer read as JSON, within the values bound of model
// streams: its value, or nothing for a text that is no JSON at all (passed over, as the
// protocols' other lines are). JSON that cannot be read here (more values than the bound,
// nested too deep, a lone surrogate, a number beyond a double) would lose a part of the reply
// unseen: it is the error "{what} that cannot be read: {why}" (the parser's words, a short
// excerpt of the text at most), which is logged too. `what` names the peer and the kind of
// text ("Anthropic stream error: an event").
Result<std::optional<nlohmann::json>> read_model_json(std::string_view text, std::string_view what);

// The JSON object of one line or event of a model's stream, as read_model_json reads it:
// nothing for any other text, and for JSON that cannot be read, whose error is put in
// `failure` (the turn's).
std::optional<nlohmann::json> model_event(std::string_view text, std::string_view what,
                                          std::optional<std::string>& failure);

}  // namespace orlo::local_llm
