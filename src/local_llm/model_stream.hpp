#pragma once
// What every streamed model reply shares, the local model server's and the cloud providers':
// the bounds of the request that carries it.
#include "util/http.hpp"

namespace orlo::local_llm {

// A model's reply may take as long as the model writes: it ends when nothing has arrived for
// `model_reply_idle_timeout`, or when it has run `stream_max_duration` (keep-alives reset the
// idle clock), never at the generic request bound; it takes at most `stream_max_bytes`.
void bound_model_reply(http::Request& req);

}  // namespace orlo::local_llm
