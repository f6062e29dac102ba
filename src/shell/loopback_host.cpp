// The loopback host: the page's bridge over HTTP + WebSocket on 127.0.0.1, for running
// without a display and for the end-to-end tests in a headless browser.
//
//   GET  /<path>             embedded assets by the serving rule (no token: the page must load)
//   POST /ipc/<command>      Authorization: Bearer <token>; JSON object body → App::ipc
//   POST <test route>        Authorization: Bearer <token>; one JSON value → the route (test
//                            entry point only, e.g. /dialog-answers; the shipped program has none)
//   GET  /events (upgrade)   token in the query or the Authorization header; every emitted event
//
// Every request must name this listener in Host, and carry no Origin or our own origin: that
// keeps DNS-rebound names and other sites' pages out. Calls go through the same App::ipc, with
// window "main" and local origin, as the window's do, so this host grants nothing more.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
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
// How long the header and body of one request may take to arrive.
constexpr std::chrono::seconds kRequestReadTimeout{60};
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A client that falls this far behind the events is dropped rather than slowing emit down.
constexpr std::size_t kEventQueueMessages = 10000;
constexpr std::size_t kEventQueueBytes = 32ull * 1024 * 1024;
// The page sends nothing on the event socket; anything it sends is read and dropped.
constexpr std::size_t kIncomingMessageLimit = 64 * 1024;
// The host runs on its own io_context rather than the shared run time: long commands may hold
// every worker of the shared pool, and the bridge (replies, events) must keep flowing then.
// Two threads, so that parsing one huge body does not stall the other connections.
constexpr unsigned kHostThreads = 2;

struct HostConfig {
  std::shared_ptr<App> app;
  std::string token;
  int port = 0;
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

Response error_response(http::status status, unsigned version, const std::string& text) {
  return json_response(status, version, json{{"error", text}}.dump());
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// --- Event socket ---

class EventSession;

// Registered with the app for the life of one socket, for events and for the messages of
// progress channels. Called under the emission lock: it only queues (see
// EventSession::enqueue).
class EventQueueSink : public EventSink, public ChannelSink {
 public:
  explicit EventQueueSink(std::weak_ptr<EventSession> session) : session_(std::move(session)) {}
  void deliver(const std::string& envelope_json) override;
  void deliver_channel(const std::string& message_json) override { deliver(message_json); }

 private:
  std::weak_ptr<EventSession> session_;
};

class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(beast::tcp_stream&& stream, std::shared_ptr<const HostConfig> cfg)
      : ws_(std::move(stream)), cfg_(std::move(cfg)) {}

  // Registers the sink before the handshake answer goes out, so that an event emitted right
  // after the client sees the handshake is already queued for it.
  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kIncomingMessageLimit);
    ws_.text(true);
    sink_ = std::make_shared<EventQueueSink>(weak_from_this());
    cfg_->app->add_event_sink(sink_);
    add_channel_sink(sink_);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // Any thread, under the emission lock.
  void enqueue(const std::string& text) {
    std::lock_guard lk(mu_);
    if (dropped_) return;
    // A client that has fallen behind is dropped; one large message into an empty queue is not
    // falling behind.
    if (queue_.size() >= kEventQueueMessages ||
        (!queue_.empty() && queued_bytes_ + text.size() > kEventQueueBytes)) {
      dropped_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->drop(); });
      return;
    }
    queue_.push_back(text);
    queued_bytes_ += text.size();
    if (open_ && !writing_) {
      writing_ = true;
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    req_ = {};
    {
      std::lock_guard lk(mu_);
      open_ = true;
      if (!queue_.empty() && !writing_) {
        writing_ = true;
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
      }
    }
    read_next();
  }

  void read_next() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->incoming_.clear();
      self->read_next();
    });
  }

  void write_next() {
    {
      std::lock_guard lk(mu_);
      if (queue_.empty() || dropped_) {
        writing_ = false;
        return;
      }
      current_ = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= current_.size();
    }
    ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->write_next();
    });
  }

  // The client fell too far behind: close the connection; the pending read then ends it.
  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
    finish();
  }

  // On the session's strand; never under the emission lock.
  void finish() {
    if (finished_) return;
    finished_ = true;
    cfg_->app->remove_event_sink(sink_.get());
    remove_channel_sink(sink_.get());
    std::lock_guard lk(mu_);
    dropped_ = true;
    queue_.clear();
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<const HostConfig> cfg_;
  http::request<http::string_body> req_;
  beast::flat_buffer incoming_;
  std::shared_ptr<EventQueueSink> sink_;
  std::string current_;  // the message being written
  bool finished_ = false;

  std::mutex mu_;
  std::deque<std::string> queue_;  // guarded by mu_
  std::size_t queued_bytes_ = 0;   // guarded by mu_
  bool open_ = false;              // guarded by mu_: handshake done
  bool writing_ = false;           // guarded by mu_: a write chain is running
  bool dropped_ = false;           // guarded by mu_
};

void EventQueueSink::deliver(const std::string& envelope_json) {
  if (auto s = session_.lock()) s->enqueue(envelope_json);
}

// --- HTTP connection ---

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const HostConfig> cfg)
      : stream_(std::move(socket)), cfg_(std::move(cfg)) {}

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  enum class Route { Asset, Ipc, TestRoute };

  void read_header() {
    // A request must arrive in reasonable time; an idle or trickling connection is closed.
    stream_.expires_after(kRequestReadTimeout);
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return shutdown();
    // The parser refuses a declared length over the limit as soon as the header is in.
    if (ec == http::error::body_limit)
      return send(error_response(http::status::payload_too_large, parser_->get().version(), "request body too large"),
                  true);
    if (ec) return;  // a broken or oversized header: nothing sensible to answer
    try {
      route_request();
    } catch (const std::exception& e) {
      send(error_response(http::status::internal_server_error, 11, std::string("internal error: ") + e.what()), true);
    }
  }

  void route_request() {
    auto& req = parser_->get();
    const unsigned version = req.version();
    std::string_view target = req.target();
    auto qmark = target.find('?');
    std::string_view path = target.substr(0, qmark);
    std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

    if (!loopback::host_allowed(req[http::field::host], cfg_->port))
      return reject(error_response(http::status::forbidden, version, "forbidden host"));
    if (auto origin = req.find(http::field::origin);
        origin != req.end() && !loopback::origin_allowed(origin->value(), cfg_->port))
      return reject(error_response(http::status::forbidden, version, "forbidden origin"));

    if (path == "/events") {
      if (!websocket::is_upgrade(req))
        return reject(error_response(http::status::upgrade_required, version, "expected a WebSocket upgrade"));
      std::optional<std::string> token = loopback::query_param(query, "token");
      if (!token) token = loopback::bearer_token(req[http::field::authorization]);
      if (!token || !loopback::token_equals(cfg_->token, *token)) return reject(unauthorized(version));
      if (!parser_->is_done())
        return reject(error_response(http::status::bad_request, version, "an upgrade request has no body"));
      auto session = std::make_shared<EventSession>(std::move(stream_), cfg_);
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
    } else if (!parser_->is_done()) {
      // Page requests carry no body; none is read for a caller without the token.
      return reject(error_response(http::status::bad_request, version, "a page request has no body"));
    }

    route_ = route;
    path_ = std::string(path);
    if (parser_->is_done()) return on_body({});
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

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit)
      return send(error_response(http::status::payload_too_large, parser_->get().version(), "request body too large"),
                  true);
    if (ec) return;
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
    auto res = make_response(http::status::ok, req.version(), std::move(asset.bytes), asset.content_type);
    if (asset.csp) res.set("Content-Security-Policy", *asset.csp);
    send(std::move(res), false);
  }

  void start_call() {
    auto& req = parser_->get();
    const unsigned version = req.version();
    auto command = loopback::percent_decode(std::string_view(path_).substr(5));
    if (!command) return send(error_response(http::status::bad_request, version, "malformed command name"), false);

    json args = json::object();
    if (!req.body().empty()) {
      try {
        args = json::parse(req.body());
      } catch (const json::exception& e) {
        return send(error_response(http::status::bad_request, version, std::string("invalid JSON body: ") + e.what()),
                    false);
      }
      if (!args.is_object())
        return send(error_response(http::status::bad_request, version, "the arguments must be a JSON object"), false);
    }
    req.body().clear();
    req.body().shrink_to_fit();

    // The reply may come from any thread; the answer is written on this connection's strand.
    auto reply = std::make_shared<Reply>([self = shared_from_this(), version](bool ok, std::string text) {
      asio::post(self->stream_.get_executor(), [self, version, ok, text = std::move(text)]() mutable {
        if (ok)
          self->send(json_response(http::status::ok, version, std::move(text)), false);
        else
          self->send(json_response(http::status::bad_request, version, "{\"error\":" + text + "}"), false);
      });
    });
    Invocation inv;
    inv.command = std::move(*command);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.local_origin = true;
    inv.reply = std::move(reply);
    cfg_->app->ipc(std::move(inv));
  }

  void call_test_route() {
    auto& req = parser_->get();
    json body;
    try {
      body = json::parse(req.body());
    } catch (const json::exception& e) {
      return send(
          error_response(http::status::bad_request, req.version(), std::string("invalid JSON body: ") + e.what()),
          false);
    }
    auto answer = cfg_->routes.find(path_)->second(std::move(body));
    if (!answer) return send(error_response(http::status::bad_request, req.version(), answer.error()), false);
    send(json_response(http::status::ok, req.version(), answer->dump()), false);
  }

  Response unauthorized(unsigned version) {
    auto res = error_response(http::status::unauthorized, version, "missing or wrong token");
    res.set(http::field::www_authenticate, "Bearer");
    return res;
  }

  // An answer given before the body was read: the connection cannot be reused unless there
  // was no body.
  void reject(Response res) { send(std::move(res), !parser_->is_done()); }

  void send(Response res, bool close) {
    const bool keep_alive = !close && parser_->get().keep_alive();
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto owned = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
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
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Route route_ = Route::Asset;
  std::string path_;
};

// --- Listener ---

class LoopbackHost {
 public:
  LoopbackHost() : io_(kHostThreads), acceptor_(io_), retry_(io_) {}

  Result<std::string> start(App& app, int port, LoopbackRoutes routes) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    auto cfg = std::make_shared<HostConfig>();
    cfg->app = app.handle();
    try {
      cfg->token = loopback::make_token();
    } catch (const std::exception& e) {
      return fail(std::string("could not make the access token: ") + e.what());
    }
    cfg->port = acceptor_.local_endpoint().port();
    cfg->routes = std::move(routes);
    cfg_ = cfg;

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

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      beast::error_code opt_ec;
      socket.set_option(tcp::no_delay(true), opt_ec);
      std::make_shared<HttpSession>(std::move(socket), cfg_)->run();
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

Result<std::string> start_loopback_host(App& app, int port, LoopbackRoutes routes) {
  // One host per process, alive until the process ends (its threads are never joined).
  static std::mutex mu;
  static LoopbackHost* host = nullptr;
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
