#include "local_llm/model_stream.hpp"

#include "util/build_config.hpp"

namespace orlo::local_llm {

void bound_model_reply(http::Request& req) {
  const BuildConfig& cfg = build_config();
  req.idle_timeout = cfg.model_reply_idle_timeout;
  req.timeout = cfg.stream_max_duration;
  req.max_body = cfg.stream_max_bytes;
}

}  // namespace orlo::local_llm
