/*
 * Serves scripted answers over real loopback sockets. An accept thread gives each connection its
 * own thread, which loops over reading a request, recording it, calling the handler and writing
 * either a whole response or a chunked stream. One mutex guards the recorded requests and the
 * connection list; the handler runs outside it, so handlers on different connections can overlap.
 * Shutdown depends on its order: raise the flag, wake and join the accept thread, shut the sockets
 * down, then join the connection threads.
 */
#include "support/http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orlo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<HttpRequest> seen;
  // One thread per connection; those that have ended are joined when the next one arrives,
  // so a long run of short connections does not pile up threads.
  struct Conn {
    std::thread thread;
    std::shared_ptr<tcp::socket> socket;
    // Set as the thread's last step, after its final use of mu, so reap_finished can join it while
    // holding mu without a deadlock.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Conn> conns;

  void reap_finished() {  // requires mu
    std::erase_if(conns, [](Conn& c) {
      if (!c.done->load()) return false;
      c.thread.join();
      return true;
    });
  }

  void serve(tcp::socket& sock) {
    // Kept across requests: a read may take in the start of the next request as well.
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      bhttp::request_parser<bhttp::string_body> parser;
      // Beast's default limit for request bodies is far lower and would turn a large upload into a
      // read error.
      parser.body_limit(512ull * 1024 * 1024);
      beast::error_code ec;
      bhttp::read(sock, buf, parser, ec);
      if (ec) return;
      req = parser.release();
      HttpRequest r{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A repeated name keeps its last value here: "X-A: 1" then "x-a: 2" leaves headers["x-a"]
        // as "2", while header_lines holds both.
        r.headers[name] = std::string(f.value());
        r.header_lines.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      {
        // Recorded before the handler runs, so a request shows in requests() even while its
        // handler blocks. The lock is released first, which lets the handler call requests()
        // itself.
        std::lock_guard lk(mu);
        seen.push_back(r);
      }
      HttpResponse out = handler(r);
      if (out.delay.count() > 0) std::this_thread::sleep_for(out.delay);
      if (out.stream) {
        bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(out.status), req.version()};
        head.set(bhttp::field::content_type, out.content_type);
        for (auto& [k, v] : out.headers) head.set(k, v);
        head.chunked(true);
        head.keep_alive(false);
        bhttp::response_serializer<bhttp::empty_body> sr{head};
        bhttp::write_header(sock, sr, ec);
        if (ec) return;
        out.stream([&](std::string_view piece) {
          if (ec) return false;
          // An empty piece is skipped because a zero-length chunk marks the end of a chunked body.
          if (!piece.empty()) asio::write(sock, bhttp::make_chunk(asio::buffer(piece.data(), piece.size())), ec);
          return !ec;
        });
        if (out.break_off) {
          // Shut down, not closed: the server's destructor may shut the same socket down from
          // its thread, and the socket is closed when its connection is reaped.
          sock.shutdown(tcp::socket::shutdown_both, ec);
        } else if (!ec) {
          asio::write(sock, bhttp::make_chunk_last(), ec);
        }
        return;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(out.status), req.version()};
      res.set(bhttp::field::content_type, out.content_type);
      for (auto& [k, v] : out.headers) res.set(k, v);
      res.body() = out.body;
      res.keep_alive(req.keep_alive());
      // Must follow the body assignment: it derives Content-Length from the body.
      res.prepare_payload();
      bhttp::write(sock, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Port 0 lets the system pick a free port; the real number is known only after bind and is read
  // back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock(impl->io);
      impl->acceptor.accept(sock, ec);
      // The flag is tested even when accept succeeded, so the destructor's waking connection is
      // not served.
      if (impl->stopping || ec) return;
      auto shared = std::make_shared<tcp::socket>(std::move(sock));
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard lk(impl->mu);
      impl->reap_finished();
      impl->conns.push_back({std::thread([impl, shared, done] {
                               impl->serve(*shared);
                               done->store(true);
                             }),
                             shared, done});
    }
  });
}

HttpServer::~HttpServer() {
  // Must come before the connect below, or the accept thread could take the waking connection for
  // a client and go on to block in accept again.
  impl_->stopping = true;
  beast::error_code ec;
  // Wake the accept call with a connection of our own, then close.
  {
    tcp::socket s(impl_->io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
  }
  impl_->thread.join();
  impl_->acceptor.close(ec);
  std::vector<Impl::Conn> conns;
  {
    std::lock_guard lk(impl_->mu);
    // Shutting down ends reads and writes the threads are blocked in. The joins happen after mu is
    // released, since serve takes mu to record a request; a handler still running has to return by
    // itself.
    for (auto& c : impl_->conns) c.socket->shutdown(tcp::socket::shutdown_both, ec);
    conns.swap(impl_->conns);
  }
  for (auto& c : conns) c.thread.join();
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

}  // namespace orlo::testing
