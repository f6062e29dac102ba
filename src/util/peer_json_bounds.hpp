#pragma once
// How many JSON values one text from each kind of peer may hold (counted as
// `json_shape_refusal` counts them). The byte caps of each peer bound the size of its texts,
// but millions of tiny values fit in a few megabytes and each costs far more in memory than its
// bytes; a text over its bound is refused with "more than N values (at byte M)". The page's own
// calls are bounded by `BuildConfig::page_call_max_values`.
#include <cstddef>

namespace orlo::peer_json {

// One relay frame, and the sealed payload inside it: a command, a job or a webhook event.
inline constexpr std::size_t kRelayFrame = 100'000;
// One answer of the maker's web service (sign-in, a full sync's lists, jobs, the admin
// service), at most `http_max_body` bytes.
inline constexpr std::size_t kWebService = 1'000'000;
// One line or event of a cloud or local model stream, a command-line agent's line, a tool
// call's arguments, and the local model server's plain answers (its model list).
inline constexpr std::size_t kModelStream = 100'000;
// One message of a tool server (a tool list with its schemas, a tool's result, which may be a
// table of many thousand rows).
inline constexpr std::size_t kToolServer = 1'000'000;
// The update manifest: a version, notes, a date and a table of platforms.
inline constexpr std::size_t kUpdateManifest = 10'000;
// One incoming webhook's body (at most `webhook_listener_max_body` bytes).
inline constexpr std::size_t kWebhookBody = 100'000;
// One answer of the speech service.
inline constexpr std::size_t kSpeechService = 100'000;

}  // namespace orlo::peer_json
