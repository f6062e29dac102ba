#include "util/cloexec.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orlo {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

error_code last_error() { return error_code(errno, asio::error::get_system_category()); }

// A new socket for `protocol`, close-on-exec; -1 with `ec` set when the system has none.
int new_socket(const tcp& protocol, error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) ec = last_error();
  return fd;
}

template <class Socket>
void adopt(Socket& socket, const tcp& protocol, int fd, error_code& ec) {
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

}  // namespace

void open_cloexec(tcp::socket& socket, const tcp& protocol, error_code& ec) {
  ec = {};
  const int fd = new_socket(protocol, ec);
  if (fd >= 0) adopt(socket, protocol, fd, ec);
}

void listen_cloexec(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, error_code& ec) {
  ec = {};
  const int fd = new_socket(endpoint.protocol(), ec);
  if (fd >= 0) adopt(acceptor, endpoint.protocol(), fd, ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // A wake-up with no connection left to take must not block a thread in accept4.
  if (!ec) acceptor.non_blocking(true, ec);
}

void accept_cloexec(tcp::acceptor& acceptor, tcp::socket& socket, error_code& ec) {
  ec = {};
  int fd;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Linux reports a connection lost before it was taken as EPROTO too.
    ec = errno == EPROTO ? error_code(asio::error::connection_aborted) : last_error();
    return;
  }
  const tcp protocol = acceptor.local_endpoint(ec).protocol();
  if (ec) {
    ::close(fd);
    return;
  }
  adopt(socket, protocol, fd, ec);
}

}  // namespace orlo
