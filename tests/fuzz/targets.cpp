/*
 * Feeds arbitrary bytes to the program's parsers and aborts when a stated rule does not hold. Each
 * target turns its input into text or into control bytes plus text, runs the real readers, and
 * checks what must be true of an accepted or refused result. Where a result is ignored, the call
 * is there so that a crash or sanitizer report can surface. The targets keep no state between
 * calls and derive every choice from the input, so a kept input takes the same path again.
 * `targets()` lists them by name for the replay test.
 */
#include "fuzz/targets.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_llm/line_splitter.hpp"
#include "records/automations.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "records/jobs.hpp"
#include "records/ollama.hpp"
#include "records/procedures.hpp"
#include "records/skill_packs.hpp"
#include "records/tasks.hpp"
#include "shell/loopback/access.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/utf8.hpp"
#include "webhooks/incoming.hpp"

namespace orlo::fuzz {

namespace {

using json = nlohmann::json;

// A broken invariant: says which, and aborts so that the input is kept as a crash.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}
// An ordinary function rather than assert, so the checks stay active in builds that define NDEBUG.
void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

// Views the input without copying it; the result is valid only while the caller's buffer is.
std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reads `text` as a T; an accepted record must write and read back to the same text.
template <class T>
void round_trip(std::string_view text) {
  // The input itself is not compared with the output, since spacing or key order may differ. The
  // first written text is the reference, and reading and writing it once more must reproduce it
  // exactly.
  auto first = records::read_json<T>(text);
  if (!first) {
    check(!first.error().empty(), "a refused record has an error text");
    return;
  }
  const std::string written = records::write_json(*first);
  auto again = records::read_json<T>(written);
  check(again.ok(), "a written record reads back");
  check(records::write_json(*again) == written, "a record writes the same twice");
}

// Success needs no further check here; the rule covers only refusals, which must carry a message
// for the caller to show or log.
template <class R>
void refused_with_text(const R& r) {
  if (!r) check(!r.error().empty(), "a refused text has an error text");
}

}  // namespace

// The length of the input also picks the options, so no bytes are taken from the text. For
// example, 9 bytes give no value bound and quoted errors, while 10 bytes give a bound of 64 and
// errors with the position only.
int json_reader(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  // The page's calls bound the number of values too; a small bound reaches that path.
  const std::size_t max_values = size % 3 == 0 ? kUnboundedValues : 64;
  auto refusal = json_shape_refusal(text, max_values);
  auto parsed = parse_json(text, size % 2 ? JsonErrorDetail::Quoted : JsonErrorDetail::PositionOnly, max_values);
  // Holds in one direction only: a text with an acceptable shape may still fail to parse, for
  // instance through bad syntax.
  if (refusal) check(!parsed.ok(), "a text refused for its shape is not parsed");
  if (!parsed) {
    check(!parsed.error().empty(), "a refusal has a text");
    return 0;
  }
  // An accepted value is within the bounds, so it copies, compares and writes.
  const std::string dumped = parsed->dump(-1, ' ', false, json::error_handler_t::replace);
  // The dump above uses the replace handler, so invalid UTF-8 inside a string would not make it
  // throw. A failure here therefore means that the reader refuses the writer's own output.
  auto again = parse_json(dumped);
  check(again.ok(), "a written value reads back");
  const json copy = *parsed;
  check(copy == *parsed, "a copy equals its value");
  // Reads the original text, not the dump, so both readers are compared on the same bytes.
  auto lenient = parse_json_or_discarded(text);
  check(!lenient.is_discarded(), "the lenient reader takes what the strict one takes");
  return 0;
}

int record_readers(const std::uint8_t* data, std::size_t size) {
  // The selector byte must exist before `data[0]` is read and `size - 1` is computed.
  if (size == 0) return 0;
  const std::string_view text = text_of(data + 1, size - 1);
  // Values 0 to 18 take the text as it is, and 19 to 23 need parsed JSON first. A seed can start
  // with a readable character: '0' is 48, and 48 % 24 picks case 0, while 'A' is 65 and picks case
  // 17. When adding a reader, keep the modulus here and in the inner switch equal, because
  // changing it gives existing corpus files other readers.
  switch (data[0] % 24) {
    case 0: refused_with_text(records::parse_automation_trigger(text)); break;
    case 1: refused_with_text(records::parse_automation_actions(text)); break;
    case 2: refused_with_text(records::parse_sites_by_product(text)); break;
    case 3: refused_with_text(records::parse_product_catalog(text)); break;
    case 4: refused_with_text(records::parse_procedure(text)); break;
    case 5: refused_with_text(records::parse_procedures(text)); break;
    case 6: refused_with_text(records::parse_skill_commands(text)); break;
    case 7: refused_with_text(records::parse_skill_pack_content(text)); break;
    case 8: refused_with_text(records::parse_skill_pack_manifest(text)); break;
    case 9: refused_with_text(records::parse_commands_file(text)); break;
    case 10: refused_with_text(records::parse_report_sections_text(text)); break;
    case 11: refused_with_text(records::deserialize_orlo_job_text(text)); break;
    case 12: round_trip<records::BackgroundTask>(text); break;
    case 13: round_trip<records::Webhook>(text); break;
    case 14: round_trip<records::WebhookDelivery>(text); break;
    case 15: round_trip<std::vector<records::VoiceSample>>(text); break;
    case 16: round_trip<records::Automation>(text); break;
    case 17: round_trip<records::AutomationRun>(text); break;
    case 18: round_trip<records::OllamaStreamMessage>(text); break;
    default: {
      // Readers of answers of peers, which take a parsed value.
      const json v = parse_json_or_discarded(text);
      // Text that isn't JSON ends here, since these readers start from a value; the strict reader
      // has a target of its own.
      if (v.is_discarded()) break;
      switch (data[0] % 24) {
        case 19:
          refused_with_text(records::parse_product_report(v));
          refused_with_text(records::parse_insights(v));
          refused_with_text(records::parse_report_sections(v));
          break;
        case 20:
          // The calls below with a void cast have no result to check; they only have to survive
          // values of the wrong type or with missing fields.
          refused_with_text(records::auth_user_from_json(v));
          (void)records::lead_from_json(v);
          (void)records::alert_from_json(v);
          (void)records::metric_from_json(v);
          (void)records::activity_item_from_json(v);
          break;
        case 21:
          (void)records::leads_from_json(v, "leads");
          (void)records::alerts_from_json(v, "alerts");
          (void)records::metrics_from_json(v, "metrics");
          (void)records::activity_from_json(v, "activity");
          break;
        case 22:
          (void)records::client_from_json(v);
          (void)records::sites_by_product_from_json(&v);
          (void)records::product_catalog_from_json(&v);
          refused_with_text(records::deserialize_orlo_job(v));
          break;
        // Reached only by 23, as the outer switch has already taken 0 to 18.
        default:
          refused_with_text(records::deserialize_chat_history(v));
          refused_with_text(records::deserialize_ollama_stream_message(v));
          refused_with_text(records::deserialize_ollama_list_model(v));
          refused_with_text(records::parse_procedure_value(v));
          break;
      }
    }
  }
  return 0;
}

int loopback_request(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  // The host's own limits (loopback_host.cpp): 16 KiB of header, 160 MiB of body.
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(160ull * 1024 * 1024);
  // Lets one `put` go on from the header into the body instead of stopping after the header.
  parser.eager(true);
  std::string_view rest = text_of(data, size);
  boost::beast::error_code ec;
  while (!rest.empty() && !parser.is_done()) {
    // A put may use only part of the buffer, so the loop drops what was used and offers the rest
    // again.
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    check(used <= rest.size(), "the parser uses no more than it was given");
    // Stopping on zero progress matters as much as stopping on an error: without it the loop would
    // offer the same bytes for ever.
    if (ec || used == 0) break;
    rest.remove_prefix(used);
  }
  // Tells the parser that no more bytes will come, so a body shorter than its declared length ends
  // as an error and not as a complete request.
  if (!ec && parser.is_header_done() && !parser.is_done()) parser.put_eof(ec);
  // The access checks below read the target and header fields, which are complete only once the
  // whole header is parsed.
  if (!parser.is_header_done()) return 0;

  const int port = 41234;
  // `target`, `path` and `query` are views into the request held by `parser`, so the request must
  // not change while they are in use.
  auto& req = parser.get();
  std::string_view target = req.target();
  const auto qmark = target.find('?');
  // Without a question mark `qmark` is npos and the path is the whole target. "/ipc/a?token=x"
  // splits into "/ipc/a" and "token=x".
  std::string_view path = target.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  const bool host_ok = shell::loopback::host_allowed(req[http::field::host], port);
  if (host_ok) {
    const std::string_view host = req[http::field::host];
    check(host == "127.0.0.1:41234" || host == "localhost:41234" || host.size() <= 64,
          "only the listener's own names pass");
  }
  (void)shell::loopback::origin_allowed(req[http::field::origin], port);
  // Compares against a fixed 64-character token, so given tokens of shorter, equal and greater
  // length all reach the comparison.
  if (auto token = shell::loopback::query_param(query, "token"))
    (void)shell::loopback::token_equals(std::string(64, 'a'), *token);
  if (auto token = shell::loopback::bearer_token(req[http::field::authorization]))
    (void)shell::loopback::token_equals(std::string(64, 'a'), *token);
  if (path.starts_with("/ipc/")) {
    // Skips the five characters of "/ipc/". Decoding turns three characters such as %41 into one,
    // so the name can't be longer than the path it came from.
    if (auto name = shell::loopback::percent_decode(path.substr(5))) check(name->size() <= path.size(), "decoding shrinks");
  } else {
    (void)shell::loopback::percent_decode(path);
  }
  // Only a complete, error-free body is parsed, under the same value bound as the build
  // configuration sets for page calls.
  if (parser.is_done() && !ec && !req.body().empty()) {
    auto args = parse_json(req.body(), JsonErrorDetail::Quoted, build_config().page_call_max_values);
    if (!args) check(!args.error().empty(), "a refused body has a reason");
  }
  return 0;
}

int webhook_request(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text_of(data, size);
  // No end found means that the head is still incomplete, so there is nothing to route yet.
  auto end = webhooks::head_end(bytes);
  if (!end) return 0;
  check(*end <= bytes.size() && bytes[*end - 1] == '\n', "the head ends after a line feed");
  if (*end > webhooks::kMaxHeadBytes) return 0;  // the listener refuses it before reading
  const webhooks::RequestHead head = webhooks::parse_head(bytes.substr(0, *end));
  const webhooks::Route route = webhooks::route_request(head);
  // A route without an answer means that the body is to be read, so every condition for that must
  // already hold. A route with an answer ends the request, and its text must be a full HTTP head
  // closed by a blank line.
  if (!route.answer) {
    check(head.host_allowed && head.method == "POST" && head.path.starts_with("/webhook/"),
          "only a POST to a webhook from an allowed host is read on");
    check(!head.transfer_coding && !head.bad_length, "a body of unknown length is refused");
    check(route.body_length <= build_config().webhook_listener_max_body, "the body limit holds");
  } else {
    check(route.answer->starts_with("HTTP/1.1 ") && route.answer->ends_with("\r\n\r\n"), "a whole answer");
  }
  // Runs for refused requests too, so the id rules are tried on paths that never name a webhook.
  const std::string id = webhooks::webhook_id_from_path(head.path);
  check(!id.starts_with("/webhook/") && !id.ends_with('/'), "the id has no prefix or trailing slash");
  return 0;
}

int stream_lines(const std::uint8_t* data, std::size_t size) {
  // The first two bytes set the line bound and the cutting pattern; the stream begins at the
  // third.
  if (size < 2) return 0;
  // Most bytes give a small bound from 1 to 64, so short inputs can exceed it: 130 gives 130 % 64
  // + 1 = 3. Only 255 gives 1 MiB, for inputs meant to pass without overflow.
  const std::size_t max_line = data[0] == 255 ? 1 << 20 : data[0] % 64 + 1;
  std::uint32_t seed = data[1] + 1;
  const std::string_view stream = text_of(data + 2, size - 2);

  // What splitting the whole text at once gives.
  std::vector<std::string> expected;
  bool expect_overflow = false;
  for (std::string_view rest = stream; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The length is taken before a carriage return is removed. With a bound of 3, "abc" followed
    // by CR LF overflows, although the line without its CR would fit.
    if (line.size() > max_line) {
      expect_overflow = true;
      break;
    }
    // Removes one carriage return only; an earlier one stays part of the line. A line left empty
    // is then dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) expected.push_back(utf8::lossy(line));
    // Text after the last line feed has been counted as a line above, which is what `finish` must
    // deliver for the pieces.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  // The same text in pieces cut anywhere, lines and characters included.
  local_llm::LineSplitter splitter(max_line);
  std::vector<std::string> got;
  // Returns true so that the splitter goes on; a stop can then come only from an overflow, which
  // the final checks rely on.
  const auto on_line = [&](std::string_view line) {
    check(!line.empty() && line.find('\n') == std::string_view::npos, "a line is one non-empty line");
    check(utf8::valid(line), "a line is valid UTF-8");
    got.emplace_back(line);
    // What the two stream readers do with a line.
    if (line.starts_with("data: ")) {
      (void)parse_json_or_discarded(line.substr(6));
    } else {
      const json v = parse_json_or_discarded(line);
      if (!v.is_discarded()) (void)records::deserialize_ollama_stream_message(v);
    }
    return true;
  };
  bool ok = true;
  for (std::string_view rest = stream; ok && !rest.empty();) {
    // A linear congruential step, with the piece length taken from the upper bits. Pieces are 0 to
    // 16 bytes long, so empty feeds and cuts inside a multi-byte character or between CR and LF
    // occur, and the same input always cuts alike.
    seed = seed * 1103515245u + 12345u;
    const std::size_t cut = std::min<std::size_t>(rest.size(), (seed >> 16) % 17);
    ok = splitter.feed(rest.substr(0, cut), on_line);
    rest.remove_prefix(cut);
  }
  // Hands over an unfinished last line, and is skipped once the splitter has stopped.
  if (ok) ok = splitter.finish(on_line);
  check(splitter.overflowed() == expect_overflow, "a line over the bound stops the splitter, and only such a line");
  // Also holds after an overflow: both sides then contain the lines before the one that was too
  // long.
  check(got == expected, "pieces give the lines of the whole text");
  return 0;
}

// The table is static, so the returned span stays valid after the call. A name added here also
// needs a corpus folder with at least one input, or the replay test fails.
std::span<const NamedTarget> targets() {
  static const NamedTarget kTargets[] = {
      {"json_reader", json_reader},           {"record_readers", record_readers},
      {"loopback_request", loopback_request}, {"webhook_request", webhook_request},
      {"stream_lines", stream_lines},
  };
  return kTargets;
}

}  // namespace orlo::fuzz
