#pragma once
// TCP sockets whose descriptors are close-on-exec from the system call that makes them. Asio
// opens sockets with socket() and takes connections with accept(), both without SOCK_CLOEXEC,
// so a child started meanwhile by any code in the process (ours, or a library's own fork and
// exec) would inherit the listening port and the open connections. These make the descriptor
// themselves and hand it to Asio.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

namespace orlo {

// Opens `socket` for `protocol`, as socket.open(protocol, ec) would.
void open_cloexec(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                  boost::system::error_code& ec);

// Opens `acceptor`, sets reuse_address, binds it to `endpoint` and listens, as the same calls on
// the acceptor would; the acceptor is left non-blocking, as async_accept_cloexec needs it.
void listen_cloexec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                    boost::system::error_code& ec);

// Takes one waiting connection off the listening `acceptor` into `socket` (accept4 with
// SOCK_CLOEXEC); would_block when none is waiting.
void accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                    boost::system::error_code& ec);

// acceptor.async_accept(executor, handler) with the new descriptor close-on-exec: `handler(ec,
// socket)` runs on the acceptor's executor with the accepted socket (bound to `executor`), or
// with the error (operation_aborted once the acceptor is closed). A connection that its peer
// gave up before it was taken is passed over, as Asio's own accept does. The acceptor comes
// from listen_cloexec and must outlive the handler.
template <class Handler>
void async_accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor,
                          Handler handler) {
  acceptor.async_wait(
      boost::asio::ip::tcp::acceptor::wait_read,
      [&acceptor, executor = std::move(executor), handler = std::move(handler)](boost::system::error_code ec) mutable {
        boost::asio::ip::tcp::socket socket(executor);
        if (!ec) accept_cloexec(acceptor, socket, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
            ec == boost::asio::error::connection_aborted)
          return async_accept_cloexec(acceptor, std::move(executor), std::move(handler));
        handler(ec, std::move(socket));
      });
}

}  // namespace orlo
