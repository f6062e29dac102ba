// The loopback host: the page's bridge over HTTP + WebSocket on 127.0.0.1, for running
// without a display and for the end-to-end tests in a headless browser.
//
//   GET  /<path>             embedded assets by the serving rule (no token: the page must load)
//   POST /ipc/<command>      Authorization: Bearer <token>; JSON object body → App::ipc
//   POST <test route>        Authorization: Bearer <token>; one JSON value → the route (test
//                            entry point only, e.g. /dialog-answers; the shipped program has none)
//   GET  /events (upgrade)   token in the query or the Authorization header; every emitted event.
//                            `resume=<key>&received=<n>` goes on with the stream of that key
//                            after its first n messages (see loopback/event_hub.hpp)
//
// Every request must name this listener in a single Host header, and carry either no Origin
// or a single one that is ours: that keeps DNS-rebound names and other sites' pages out. Calls
// go through the same App::ipc, with window "main" and local origin, as the window's do, so
// this host grants nothing more.
//
// Costs a caller without the token can impose are bounded: the number of connections (see
// loopback/connections.hpp), the time to send a request header, and no body is read for it.
// A body's JSON is bounded in nesting and number of values, and large bodies are parsed on
// the run time's workers, so the host's threads keep serving.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/hosts.hpp"
#include "shell/loopback/access.hpp"
#include "shell/loopback/connections.hpp"
#include "shell/loopback/event_hub.hpp"
#include "shell/loopback/frame_guard.hpp"
#include "shell/runtime.hpp"
#include "util/build_config.hpp"
#include "util/cloexec.hpp"
#include "util/huge_pages.hpp"
#include "util/json_parse.hpp"

namespace orlo::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

// The page may send five 20 MiB images as base64 in one call (about 140 MiB).
constexpr std::uint64_t kBodyLimit = 160ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// What the parser holds of a request beyond its body at any time: the header (bounded above),
// a chunk's size line with its extensions, or the trailer section, which the parser needs whole
// before it takes it. Over this the request is refused; a trailer field can never reach the
// size at which the parser's field store throws.
constexpr std::size_t kFramingLimit = 64 * 1024;
// Event sockets open at once (fewer when the process may open few files), apart from the
// connection cap: a page needs one, and a socket that goes is replaced by its return.
constexpr std::size_t kEventSocketLimit = 64;
// The page sends nothing on the event socket; anything it sends is read and dropped.
constexpr std::size_t kIncomingMessageLimit = 64 * 1024;
// What an event socket takes from the hub at once (at least one message, however large).
constexpr std::size_t kEventBatchBytes = 64 * 1024;
// The most one read of a request body takes from the socket.
constexpr std::size_t kBodyReadSize = 1024 * 1024;
// Bodies up to this size are parsed where they arrive; larger ones on the run time's workers.
constexpr std::size_t kInlineParseLimit = 64 * 1024;
// The host runs on its own io_context rather than the shared run time: long commands may hold
// every worker of the shared pool, and the bridge (replies, events) must keep flowing then.
constexpr unsigned kHostThreads = 2;
// A page's own resume key is 32 characters; anything longer is refused.
constexpr std::size_t kResumeKeyLimit = 128;

// Places for event sockets: one is taken before a socket is accepted and given back when its
// session ends, with its descriptor.
class EventSocketPlaces {
 public:
  explicit EventSocketPlaces(std::size_t cap) : cap_(cap) {}
  bool take() {
    std::size_t n = open_.load();
    do {
      if (n >= cap_) return false;
    } while (!open_.compare_exchange_weak(n, n + 1));
    return true;
  }
  void give_back() { open_.fetch_sub(1); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
};

struct HostConfig {
  std::shared_ptr<App> app;
  std::string token;
  int port = 0;
  std::chrono::milliseconds request_timeout{};
  std::chrono::milliseconds transfer_timeout{};
  std::chrono::milliseconds event_idle_timeout{};
  std::size_t max_values = 0;  // in one body
  std::shared_ptr<loopback::EventHub> events;
  std::shared_ptr<loopback::ConnectionTable> connections;
  std::shared_ptr<EventSocketPlaces> event_sockets;
  LoopbackRoutes routes;
};

// The page's own addresses: its root and its files. A POST there is the wrong method; a POST
// anywhere else names nothing.
bool names_a_page(const AppContext& ctx, std::string_view path) {
  if (path == "/") return true;
  if (!ctx.assets) return false;
  for (const auto& e : ctx.assets->entries())
    if (e.key == path) return true;
  return false;
}

using Response = http::response<http::string_body>;
// An embedded file's answer: its body points into the decoded file that the answer holds a
// share of, so that answers in flight do not each hold a copy.
using AssetResponse = http::response<http::span_body<const char>>;

// Every answer, the pages' own and every error, refuses to be shown in another page's frame;
// a policy the answer already has gets the directive, not a second header.
template <class Message>
void refuse_framing(Message& res) {
  res.set("Content-Security-Policy", loopback::with_no_frame_ancestors(res["Content-Security-Policy"]));
  res.set("X-Frame-Options", loopback::kFrameOptions);
}

Response make_response(http::status status, unsigned version, std::string body, std::string_view content_type) {
  Response res{status, version};
  res.set(http::field::content_type, content_type);
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

Response json_response(http::status status, unsigned version, std::string body) {
  auto res = make_response(status, version, std::move(body), "application/json");
  res.set(http::field::cache_control, "no-store");
  return res;
}

// The text may quote the request: bytes that are not UTF-8 are replaced, never an error.
Response error_response(http::status status, unsigned version, const std::string& text) {
  return json_response(status, version, json{{"error", text}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only `chunked`, alone, is taken as a transfer coding. A list whose last coding is not
// chunked leaves the body without a frame (400); chunked after another coding names one this
// host does not decode (501). Either way the connection is closed after the answer.
std::optional<Response> transfer_coding_refusal(const http::request_parser<http::string_body>::value_type& req,
                                                unsigned version) {
  std::vector<std::string_view> codings;
  bool given = false;
  for (auto [it, end] = req.equal_range(http::field::transfer_encoding); it != end; ++it) {
    given = true;
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings.push_back(item);
    }
  }
  if (!given || (codings.size() == 1 && iequals(codings[0], "chunked"))) return std::nullopt;
  if (codings.empty() || !iequals(codings.back(), "chunked"))
    return error_response(http::status::bad_request, version,
                          "malformed request: the last transfer coding must be chunked");
  return error_response(http::status::not_implemented, version,
                        "transfer coding not supported: only chunked is taken");
}

// --- Event socket ---

// Open while events are written to it or its peer sends anything (pongs to our pings
// included): silent for half the idle bound, it gets a ping; silent for the whole bound, it is
// closed.
class EventSession : public loopback::EventOutlet, public std::enable_shared_from_this<EventSession> {
 public:
  using Clock = std::chrono::steady_clock;

  EventSession(beast::tcp_stream&& stream, std::shared_ptr<const HostConfig> cfg, loopback::Resume resume)
      : ws_(std::move(stream)), cfg_(std::move(cfg)), resume_(std::move(resume)), idle_timer_(ws_.get_executor()) {}
  // The session holds one of the event socket places, taken before it was made.
  ~EventSession() override { cfg_->event_sockets->give_back(); }

  // Joins the hub before the handshake answer goes out, so that an event emitted right after
  // the client sees the handshake is already waiting for it.
  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    beast::get_lowest_layer(ws_).expires_never();
    // Beast's idle clock counts only what is received; this session keeps its own.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    ws_.read_message_max(kIncomingMessageLimit);
    ws_.text(true);
    // A refused handshake answers like every other malformed request.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      refuse_framing(res);
      if (res.result() == http::status::switching_protocols) return;
      res.set(http::field::content_type, "application/json");
      res.body() = json{{"error", "malformed WebSocket upgrade: " + res.body()}}.dump();
      res.prepare_payload();
    }));
    cfg_->events->add(shared_from_this(), resume_);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // Under the hub's lock: only post.
  void wake() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }
  // The client fell too far behind, or another socket took its stream: close the connection.
  void drop() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->cut(); });
  }

 private:
  // On the session's strand: the pending read then ends.
  void cut() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
    finish();
  }

  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    req_ = {};
    heard();
    watch_idle();
    cfg_->events->open(this);
    read_next();
  }

  void heard() { last_activity_ = Clock::now(); }

  void watch_idle() {
    const auto bound = cfg_->event_idle_timeout;
    idle_timer_.expires_after(std::max<Clock::duration>(bound / 4, std::chrono::milliseconds(1)));
    idle_timer_.async_wait([self = shared_from_this(), bound](beast::error_code ec) {
      if (ec || self->finished_) return;
      const auto silent = Clock::now() - self->last_activity_;
      if (silent >= bound) return self->cut();
      if (silent >= bound / 2 && !self->pinging_) {
        self->pinging_ = true;
        // A ping that cannot go out (a write that is not taken holds the socket) changes
        // nothing: the bound then closes the socket.
        self->ws_.async_ping({}, [self](beast::error_code) { self->pinging_ = false; });
      }
      self->watch_idle();
    });
  }

  void read_next() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->heard();
      self->incoming_.clear();
      self->read_next();
    });
  }

  // Messages come from the hub a batch at a time: one lock per batch, not per message.
  void write_next() {
    if (++batch_pos_ >= batch_.size()) {
      batch_pos_ = 0;
      if (!cfg_->events->next_batch(this, batch_, kEventBatchBytes)) return;
    }
    ws_.async_write(asio::buffer(*batch_[batch_pos_]), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->heard();
      self->write_next();
    });
  }

  // On the session's strand; never under the emission lock.
  void finish() {
    if (finished_) return;
    finished_ = true;
    idle_timer_.cancel();
    cfg_->events->remove(this);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<const HostConfig> cfg_;
  loopback::Resume resume_;
  asio::steady_timer idle_timer_;
  Clock::time_point last_activity_{};
  bool pinging_ = false;
  http::request<http::string_body> req_;
  beast::flat_buffer incoming_;
  std::vector<loopback::Message> batch_;  // taken from the hub; batch_[batch_pos_] is being written
  std::size_t batch_pos_ = 0;
  bool finished_ = false;
};

// --- HTTP connection ---

class HttpSession : public loopback::Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const HostConfig> cfg)
      : stream_(std::move(socket)), cfg_(std::move(cfg)) {}

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  enum class Route { Asset, Ipc, TestRoute };

  void evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

  void read_header() {
    // A complete request header must arrive soon; an idle or trickling connection is closed.
    stream_.expires_after(cfg_->request_timeout);
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return shutdown();
    if (ec) return refuse_malformed(ec);
    try {
      route_request();
    } catch (const std::exception& e) {
      send(error_response(http::status::internal_server_error, 11, std::string("internal error: ") + e.what()), true);
    }
  }

  // A request the parser refused answers with its reason; a broken or timed-out connection
  // gets nothing.
  void refuse_malformed(beast::error_code ec) {
    const unsigned version = 11;
    // The parser refuses a declared length over the limit as soon as the header is in.
    if (ec == http::error::body_limit)
      return send(error_response(http::status::payload_too_large, version, "request body too large"), true);
    if (ec == http::error::header_limit)
      return send(error_response(http::status::request_header_fields_too_large, version, "request header too large"),
                  true);
    if (ec == http::error::buffer_overflow)
      return send(error_response(http::status::bad_request, version,
                                 "malformed request: a chunk header or the trailers exceed 64 KiB"),
                  true);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return send(error_response(http::status::bad_request, version, "malformed request: " + ec.message()), true);
  }

  void route_request() {
    auto& req = parser_->get();
    const unsigned version = req.version();
    std::string_view target = req.target();
    auto qmark = target.find('?');
    std::string_view path = target.substr(0, qmark);
    std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

    // A second Host or Origin could say something else than the one judged.
    if (req.count(http::field::host) > 1)
      return reject(error_response(http::status::bad_request, version, "more than one Host header"));
    if (req.count(http::field::origin) > 1)
      return reject(error_response(http::status::bad_request, version, "more than one Origin header"));
    if (!loopback::host_allowed(req[http::field::host], cfg_->port))
      return reject(error_response(http::status::forbidden, version, "forbidden host"));
    if (auto origin = req.find(http::field::origin);
        origin != req.end() && !loopback::origin_allowed(origin->value(), cfg_->port))
      return reject(error_response(http::status::forbidden, version, "forbidden origin"));
    if (auto refusal = transfer_coding_refusal(req, version)) return send(std::move(*refusal), true);

    if (path == "/events") {
      if (!websocket::is_upgrade(req))
        return reject(error_response(http::status::upgrade_required, version, "expected a WebSocket upgrade"));
      std::optional<std::string> token = loopback::query_param(query, "token");
      if (!token) token = loopback::bearer_token(req[http::field::authorization]);
      if (!token || !loopback::token_equals(cfg_->token, *token)) return reject(unauthorized(version));
      if (!parser_->is_done())
        return reject(error_response(http::status::bad_request, version, "an upgrade request has no body"));
      loopback::Resume resume;
      if (auto key = loopback::query_param(query, "resume")) {
        const std::string received = loopback::query_param(query, "received").value_or("0");
        const auto [end, err] = std::from_chars(received.data(), received.data() + received.size(), resume.received);
        if (key->empty() || key->size() > kResumeKeyLimit || err != std::errc() ||
            end != received.data() + received.size())
          return reject(error_response(http::status::bad_request, version, "malformed resume parameters"));
        resume.key = std::move(*key);
      }
      if (!begin_authorised()) return;  // replaced while its header arrived: already closing
      if (!cfg_->event_sockets->take()) {
        end_authorised();
        return send(error_response(http::status::service_unavailable, version, "too many event sockets"), true);
      }
      auto session = std::make_shared<EventSession>(std::move(stream_), cfg_, std::move(resume));
      session->start(parser_->release());
      return;
    }

    Route route;
    if (path.starts_with("/ipc/")) {
      route = Route::Ipc;
    } else if (cfg_->routes.contains(path)) {
      route = Route::TestRoute;
    } else {
      route = Route::Asset;
    }
    if (route == Route::Asset && req.method() == http::verb::post && !names_a_page(cfg_->app->context(), path))
      return reject(error_response(http::status::not_found, version, "not found"));
    const bool wants_post = route != Route::Asset;
    if (req.method() != (wants_post ? http::verb::post : http::verb::get)) {
      auto res = error_response(http::status::method_not_allowed, version, "method not allowed");
      res.set(http::field::allow, wants_post ? "POST" : "GET");
      return reject(std::move(res));
    }
    if (wants_post) {
      auto token = loopback::bearer_token(req[http::field::authorization]);
      if (!token || !loopback::token_equals(cfg_->token, *token)) return reject(unauthorized(version));
      if (!begin_authorised()) return;
      authorised_ = true;
    } else if (!parser_->is_done()) {
      // Page requests carry no body; none is read for a caller without the token.
      return reject(error_response(http::status::bad_request, version, "a page request has no body"));
    }

    route_ = route;
    path_ = std::string(path);
    if (parser_->is_done()) return on_body({});
    // The body of an authorised request may take longer than a header.
    stream_.expires_after(cfg_->transfer_timeout);
    if (iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // A body of declared length is read straight into its string, with reads as large as the
  // socket gives (up to kBodyReadSize) and one deadline for the whole body: the stream's own
  // deadline would be armed again for every read of at most 64 KiB. The string grows as bytes
  // arrive, so a declared length costs no memory before its bytes come. A chunked body goes
  // through the parser.
  void read_body() {
    const auto length = parser_->content_length();
    if (!length || parser_->chunked()) {
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
      return;
    }
    std::string& body = parser_->get().body();
    // Within the body limit (the header was judged), and room for the parser to read past the
    // end, so that the body is parsed where it is.
    body.reserve(static_cast<std::size_t>(*length) + kJsonReadAhead);
    advise_huge_pages(body.data(), body.capacity());
    const auto buffered = buffer_.data();
    const std::size_t have = std::min<std::size_t>(buffered.size(), static_cast<std::size_t>(*length));
    body.assign(static_cast<const char*>(buffered.data()), have);
    buffer_.consume(have);
    if (have == *length) return on_body({});
    stream_.expires_never();
    body_deadline_.expires_after(cfg_->transfer_timeout);
    reading_body_ = true;
    body_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A deadline already due when the last read ended is not the body's any more.
      if (!ec && self->reading_body_) self->stream_.socket().close(ec);
    });
    read_body_part(static_cast<std::size_t>(*length), have);
  }

  // Reads the body past its first `filled` bytes. The string grows by at most kBodyReadSize
  // when it is full, so that a read does not fill the same bytes with zeros again.
  void read_body_part(std::size_t length, std::size_t filled) {
    std::string& body = parser_->get().body();
    if (filled == body.size()) body.resize(std::min(length, filled + kBodyReadSize));
    stream_.socket().async_read_some(asio::buffer(body.data() + filled, body.size() - filled),
                                     [self = shared_from_this(), filled, length](beast::error_code ec, std::size_t n) {
                                       if (!ec && filled + n < length) return self->read_body_part(length, filled + n);
                                       self->parser_->get().body().resize(filled + n);
                                       self->reading_body_ = false;
                                       self->body_deadline_.cancel();
                                       self->on_body(ec);
                                     });
  }

  void on_body(beast::error_code ec) {
    if (ec) return refuse_malformed(ec);
    stream_.expires_never();  // a command may take as long as it needs to answer
    try {
      switch (route_) {
        case Route::Asset: return serve_asset_request();
        case Route::Ipc: return start_call();
        case Route::TestRoute: return call_test_route();
      }
    } catch (const std::exception& e) {
      send(error_response(http::status::internal_server_error, parser_->get().version(),
                          std::string("internal error: ") + e.what()),
           true);
    }
  }

  void serve_asset_request() {
    auto& req = parser_->get();
    auto decoded = loopback::percent_decode(path_);
    if (!decoded) return send(error_response(http::status::bad_request, req.version(), "malformed path"), false);
    ServedAsset asset = serve_asset(cfg_->app->context(), *decoded);
    if (asset.key.empty())
      return send(make_response(http::status::not_found, req.version(), "404 Not Found", "text/plain"), false);
    AssetResponse res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset.content_type);
    res.set("X-Content-Type-Options", "nosniff");
    if (asset.csp) res.set("Content-Security-Policy", *asset.csp);
    res.body() = {asset.bytes->data(), asset.bytes->size()};
    send(std::move(res), false, std::move(asset.bytes));
  }

  // Parses the body and hands the value to `then`, on this connection's strand for a small
  // body, on a worker of the run time for a large one (so that it does not hold a host thread
  // while other connections wait). `then` and the refusal of a body that is not JSON reach the
  // connection only through answer().
  template <class Then>
  void parse_body(Then then) {
    auto body = std::make_shared<std::string>(std::move(parser_->get().body()));
    parser_->get().body() = {};
    auto work = [self = shared_from_this(), body, then = std::move(then),
                 version = parser_->get().version()]() mutable {
      auto parsed = parse_json_owned(std::move(*body), JsonErrorDetail::Quoted, self->cfg_->max_values);
      body.reset();
      if (!parsed)
        return self->answer(error_response(http::status::bad_request, version, "invalid JSON body: " + parsed.error()));
      then(std::move(*parsed), version);
    };
    if (body->size() <= kInlineParseLimit)
      work();
    else
      shared_runtime().spawn(std::move(work));
  }

  // From any thread: writes the answer on this connection's strand.
  void answer(Response res) {
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this(), res = std::move(res)]() mutable { self->send(std::move(res), false); });
  }

  void start_call() {
    const unsigned version = parser_->get().version();
    auto command = loopback::percent_decode(std::string_view(path_).substr(5));
    if (!command) return send(error_response(http::status::bad_request, version, "malformed command name"), false);
    if (parser_->get().body().empty()) return call(std::move(*command), json::object(), version);
    parse_body([self = shared_from_this(), command = std::move(*command)](json args, unsigned version) mutable {
      if (!args.is_object())
        return self->answer(error_response(http::status::bad_request, version, "the arguments must be a JSON object"));
      self->call(std::move(command), std::move(args), version);
    });
  }

  // Any thread: App::ipc hops to the main thread itself.
  void call(std::string command, json args, unsigned version) {
    // The reply may come from any thread; the answer is written on this connection's strand.
    auto reply = std::make_shared<Reply>([self = shared_from_this(), version](bool ok, std::string text) {
      if (ok)
        self->answer(json_response(http::status::ok, version, std::move(text)));
      else
        self->answer(json_response(http::status::bad_request, version, "{\"error\":" + text + "}"));
    });
    Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.local_origin = true;
    inv.reply = std::move(reply);
    cfg_->app->ipc(std::move(inv));
  }

  void call_test_route() {
    parse_body([self = shared_from_this()](json body, unsigned version) {
      auto answer = self->cfg_->routes.find(self->path_)->second(std::move(body));
      if (!answer) return self->answer(error_response(http::status::bad_request, version, answer.error()));
      self->answer(json_response(http::status::ok, version, answer->dump()));
    });
  }

  Response unauthorized(unsigned version) {
    auto res = error_response(http::status::unauthorized, version, "missing or wrong token");
    res.set(http::field::www_authenticate, "Bearer");
    return res;
  }

  // An answer given before the body was read: the connection cannot be reused unless there
  // was no body.
  void reject(Response res) { send(std::move(res), !parser_->is_done()); }

  // `keep` holds what the body points into until the answer is written. One answer is written
  // at a time: the next request of a connection is read only once its answer has gone, so
  // what a connection has queued is one answer and at most kFramingLimit of requests.
  template <class Body>
  void send(http::response<Body> res, bool close, std::shared_ptr<const void> keep = {}) {
    refuse_framing(res);
    const bool keep_alive = !close && parser_->get().keep_alive();
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto owned = std::make_shared<http::response<Body>>(std::move(res));
    // A client that does not take its answer does not hold the connection for ever.
    stream_.expires_after(cfg_->transfer_timeout);
    http::async_write(stream_, *owned, [self = shared_from_this(), owned, keep = std::move(keep)](beast::error_code ec,
                                                                                                 std::size_t) {
      if (self->authorised_) {
        self->authorised_ = false;
        self->end_authorised();
      }
      if (ec) return;
      if (!owned->keep_alive()) return self->shutdown();
      self->read_header();
    });
  }

  // Ends our side, then reads and drops what the client still sends until it closes (or for
  // a short while): closing with unread input would reset the connection, and the client
  // could lose the answer just sent.
  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const HostConfig> cfg_;
  beast::flat_buffer buffer_{kFramingLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer body_deadline_{stream_.get_executor()};
  bool reading_body_ = false;  // until the last read of a body of declared length ends
  Route route_ = Route::Asset;
  std::string path_;
  bool authorised_ = false;  // serving an authorised request (not replaceable meanwhile)
};

// --- Listener ---

// At most half of the descriptors the process may open go to connections.
std::size_t connection_cap(std::size_t configured) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return configured;
  return std::min<std::size_t>(configured, std::max<std::size_t>(8, rl.rlim_cur / 2));
}

// Event sockets may hold at most an eighth of the descriptors beside the connections' half.
std::size_t event_socket_cap() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kEventSocketLimit;
  return std::min<std::size_t>(kEventSocketLimit, std::max<std::size_t>(2, rl.rlim_cur / 8));
}

class LoopbackHost {
 public:
  LoopbackHost() : io_(kHostThreads), acceptor_(io_), retry_(io_) {}

  Result<std::string> start(App& app, int port, LoopbackRoutes routes) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    listen_cloexec(acceptor_, ep, ec);
    if (ec) return fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    const BuildConfig& bc = build_config();
    auto cfg = std::make_shared<HostConfig>();
    cfg->app = app.handle();
    try {
      cfg->token = loopback::make_token();
    } catch (const std::exception& e) {
      return fail(std::string("could not make the access token: ") + e.what());
    }
    cfg->port = acceptor_.local_endpoint().port();
    cfg->request_timeout = bc.loopback_request_timeout;
    cfg->transfer_timeout = bc.loopback_transfer_timeout;
    cfg->event_idle_timeout = bc.loopback_event_idle_timeout;
    cfg->max_values = bc.page_call_max_values;
    cfg->events = std::make_shared<loopback::EventHub>(loopback::EventBounds{
        bc.loopback_event_backlog_messages, bc.loopback_event_backlog_bytes, bc.loopback_event_resume_window});
    cfg->connections = std::make_shared<loopback::ConnectionTable>(connection_cap(bc.loopback_max_connections));
    cfg->event_sockets = std::make_shared<EventSocketPlaces>(event_socket_cap());
    cfg->routes = std::move(routes);
    cfg_ = cfg;
    app.add_event_sink(cfg->events);
    add_channel_sink(cfg->events);

    accept();
    for (unsigned i = 0; i < kHostThreads; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            io_.run();
            return;
          } catch (const std::exception& e) {
            // Never print the request: it may carry the token.
            std::fprintf(stderr, "loopback host: a handler failed: %s\n", e.what());
          }
        }
      });
    }
    return "http://127.0.0.1:" + std::to_string(cfg->port) + "/?token=" + cfg->token;
  }

  // Stops serving: the acceptor and every connection end with the context; the host's
  // threads finish the handler they are in and are joined.
  void stop() {
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void accept() {
    async_accept_cloexec(acceptor_, asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      beast::error_code opt_ec;
      socket.set_option(tcp::no_delay(true), opt_ec);
      auto session = std::make_shared<HttpSession>(std::move(socket), cfg_);
      // No room: the new connection is closed as the session goes.
      if (cfg_->connections->admit(session)) session->run();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<const HostConfig> cfg_;
  std::vector<std::thread> threads_;
};

}  // namespace

namespace {
// One host per process; its threads are joined at quit, the host itself is never freed
// (connections still referenced by pending replies keep pointing into it).
std::mutex g_host_mu;
LoopbackHost* g_host = nullptr;
}  // namespace

void stop_loopback_host() {
  std::lock_guard lk(g_host_mu);
  if (g_host) g_host->stop();
}

Result<std::string> start_loopback_host(App& app, int port, LoopbackRoutes routes) {
  auto& mu = g_host_mu;
  auto& host = g_host;
  std::lock_guard lk(mu);
  if (host) return fail("the loopback host is already running");
  auto* fresh = new LoopbackHost();
  auto url = fresh->start(app, port, std::move(routes));
  if (!url) {
    delete fresh;
    return url;
  }
  host = fresh;
  return url;
}

}  // namespace orlo::shell
