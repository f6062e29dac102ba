#include "webhooks/listener.hpp"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <memory>
#include <mutex>

#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/cloexec.hpp"
#include "util/log.hpp"
#include "webhooks/incoming.hpp"
#include "webhooks/state.hpp"

namespace orlo::webhooks {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using json = nlohmann::json;

class Connection;

// The open connections, oldest first. At the cap a connection that has not sent a whole request
// head yet, or that has had its answer, gives way to a new one, so idle or trickling peers and
// refused ones cannot hold every place.
class Connections {
 public:
  std::size_t open() {
    std::lock_guard lk(mu_);
    prune();
    return list_.size();
  }
  void add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lk(mu_);
    list_.push_back(c);
  }
  // Closes the oldest replaceable connection; false when there is none.
  bool evict_oldest_idle();

 private:
  void prune() {
    list_.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
  }
  std::mutex mu_;
  std::list<std::weak_ptr<Connection>> list_;
};

// One accepted connection: reads the head, checks the webhook and the secret it names, then
// reads the body the head announces, within one deadline for the whole request; answers once;
// then closes. A call that will not be taken is answered as soon as its head is in, without
// waiting for its body.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::weak_ptr<shell::App> app)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), app_(std::move(app)) {}

  // Waiting for its head, or answered: nothing it still sends will be taken.
  bool replaceable() const { return replaceable_.load(); }

  // From any thread: ends the connection on its own strand.
  void evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  void start() {
    deadline_.expires_after(build_config().webhook_listener_read_timeout);
    deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->socket_.close();
    });
    read();
  }

  // At the connection cap: a short refusal, without reading the request.
  void refuse() {
    answer_ = std::make_shared<std::string>(busy_answer());
    asio::async_write(socket_, asio::buffer(*answer_), [self = shared_from_this()](const error_code&, std::size_t) {
      self->close();
    });
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(const error_code& ec, std::size_t n) {
    if (ec) {
      // The peer left or the deadline passed before a whole request arrived: no answer.
      close();
      return;
    }
    buf_.append(chunk_.data(), n);
    if (!body_length_) {
      auto end = head_end(buf_);
      if (!end) {
        if (buf_.size() > kMaxHeadBytes) return respond(too_large_answer());
        return read();
      }
      if (*end > kMaxHeadBytes) return respond(too_large_answer());
      head_size_ = *end;
      replaceable_ = false;
      head_ = parse_head(std::string_view(buf_).substr(0, head_size_));
      Route route = route_request(head_);
      if (route.answer) return respond(std::move(*route.answer));
      auto app = app_.lock();
      if (!app) return close();
      if (auto refusal = refuse_caller(*app, head_)) return respond(std::move(*refusal));
      body_length_ = route.body_length;
    }
    if (buf_.size() - head_size_ < *body_length_) return read();
    auto app = app_.lock();
    if (!app) return close();
    respond(accept_call(*app, head_, std::string_view(buf_).substr(head_size_, *body_length_)));
  }

  void respond(std::string answer) {
    answer_ = std::make_shared<std::string>(std::move(answer));
    asio::async_write(socket_, asio::buffer(*answer_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->replaceable_ = true;
      // Whatever the peer still sends is read and dropped until it closes or the deadline
      // passes: closing with unread bytes would reset the connection and could lose the answer.
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  }

  void drain() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  void close() {
    replaceable_ = false;  // nothing left to evict
    error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::weak_ptr<shell::App> app_;
  std::atomic<bool> replaceable_{true};
  std::array<char, 16 * 1024> chunk_{};
  std::string buf_;
  std::size_t head_size_ = 0;
  std::optional<std::size_t> body_length_;
  RequestHead head_;
  std::shared_ptr<std::string> answer_;
};

bool Connections::evict_oldest_idle() {
  std::lock_guard lk(mu_);
  prune();
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    auto c = it->lock();
    if (!c || !c->replaceable()) continue;
    list_.erase(it);
    c->evict();
    return true;
  }
  return false;
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, tcp::acceptor acceptor, std::weak_ptr<shell::App> app)
      : io_(io), acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), app_(std::move(app)) {}

  // Starts accepting, on the acceptor's strand: a stop may already have closed it there, and
  // the end that follows takes the port's lock, which the starting caller holds.
  void start() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  void accept() {
    if (!acceptor_.is_open()) return end();
    // Each connection on a strand of its own, so connections are served side by side.
    async_accept_cloexec(acceptor_, asio::make_strand(io_),
                         [self = shared_from_this()](const error_code& ec, tcp::socket socket) {
                           self->on_accept(ec, std::move(socket));
                         });
  }

  // From any thread.
  void stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      error_code ignored;
      self->retry_.cancel();
      self->acceptor_.close(ignored);
    });
  }

 private:
  void on_accept(const error_code& ec, tcp::socket socket) {
    if (stopping_ || !acceptor_.is_open()) return end();
    if (ec) {
      logger("webhooks")->warn("Webhook listener accept error: {}", ec.message());
      // A short pause: errors such as running out of descriptors would otherwise spin.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([self = shared_from_this()](const error_code&) { self->accept(); });
      return;
    }
    if (open_.open() >= build_config().webhook_listener_max_connections && !open_.evict_oldest_idle()) {
      std::make_shared<Connection>(std::move(socket), app_)->refuse();
    } else {
      auto c = std::make_shared<Connection>(std::move(socket), app_);
      open_.add(c);
      c->start();
    }
    accept();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    logger("webhooks")->info("Webhook listener shutting down");
    auto app = app_.lock();
    if (!app) return;
    auto state = app->try_state<WebhookState>();
    if (!state) return;
    auto port = state->port.lock();
    port->reset();
    app->emit("webhook-listener-status", json{{"running", false}, {"port", 0}});
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::weak_ptr<shell::App> app_;
  Connections open_;
  bool stopping_ = false;
  bool ended_ = false;
};

}  // namespace

Status start_listener(shell::App& app, std::uint16_t port) {
  auto& state = app.state<WebhookState>();
  auto running = state.port.lock();
  if (running->has_value()) return fail("Listener already running");

  auto& io = app.runtime().io();
  tcp::acceptor acceptor(asio::make_strand(io));
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  listen_cloexec(acceptor, endpoint, ec);
  if (ec) return fail("Failed to bind port " + std::to_string(port) + ": " + ec.message());
  // With port 0 the system picks one; the status reports the port really in use.
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();

  auto listener = std::make_shared<Listener>(io, std::move(acceptor), app.handle());
  *running = bound;
  {
    auto shutdown = state.shutdown.lock();
    if (*shutdown) (**shutdown)();
    *shutdown = [listener] { listener->stop(); };
  }
  app.emit("webhook-listener-status", json{{"running", true}, {"port", bound}});
  logger("webhooks")->info("Webhook listener started on port {}", bound);
  listener->start();
  return {};
}

void stop_listener(shell::App& app) {
  std::optional<std::function<void()>> signal;
  {
    auto shutdown = app.state<WebhookState>().shutdown.lock();
    signal.swap(*shutdown);
  }
  if (signal && *signal) (*signal)();
}

json listener_status(shell::App& app) {
  auto port = app.state<WebhookState>().port.lock();
  return json{{"running", port->has_value()}, {"port", port->value_or(0)}};
}

}  // namespace orlo::webhooks
