#pragma once
// One HTTP request to the local listener: reading its head, routing it, checking the caller's
// secret and recording an accepted call. The socket work is the listener's.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orlo::shell {
class App;
}

namespace orlo::webhooks {

// The head of a request may hold this many bytes, its empty line included.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct RequestHead {
  std::string method;
  std::string path;
  bool has_target = false;  // the request line holds a method and a path
  std::string secret;       // from X-Webhook-Secret or "Authorization: Bearer", the last one given
  bool host_allowed = false;
  std::optional<std::size_t> content_length;
  bool bad_length = false;  // Content-Length that is not a number, or given twice differently
  bool transfer_coding = false;
  // A header line that is not a field name (an HTTP token) then a colon: a blank before the
  // colon, a line without one. The whole request is refused (400): which field such a line
  // meant is not known, and a peer on the other side may read it another way.
  bool bad_field = false;
};

// Where the head ends: the offset just after its first empty line (CR LF or bare LF).
std::optional<std::size_t> head_end(std::string_view bytes);

RequestHead parse_head(std::string_view head);

// What a request gets before its body is read: an answer, or the length of the body to read
// before `accept_call`.
struct Route {
  std::optional<std::string> answer;
  std::size_t body_length = 0;
};
Route route_request(const RequestHead& head);

// The id in a path that begins "/webhook/": every leading "/webhook/" and trailing "/" removed.
std::string webhook_id_from_path(std::string_view path);

// A POST to a webhook whose head is in: the answer when no webhook takes calls at that id or
// the secret is not its own, so that the body is never read.
std::optional<std::string> refuse_caller(shell::App& app, const RequestHead& head);

// A POST to a webhook, body in hand: checks again (the webhook may have changed while the body
// arrived), records, announces and queues the call, and gives the answer to send.
std::string accept_call(shell::App& app, const RequestHead& head, std::string_view body);

// The fixed answer when the listener already serves as many connections as it may.
std::string busy_answer();
// The fixed answer to a request head longer than the listener reads.
std::string too_large_answer();

// The header lines, each ending in CR LF, that every answer of the listener carries: like the
// loopback host's, no page may show one in a frame of its own.
const std::string& frame_refusal_headers();

}  // namespace orlo::webhooks
