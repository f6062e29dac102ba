#pragma once
// A TCP proxy on 127.0.0.1 in front of two local servers, so that one origin can be both the web
// service and its WebSocket relay: a connection whose request path begins with `prefix` goes to
// the second server, every other one to the first. It can be taken down as a peer that goes
// away (open connections cut, new ones closed at once) and brought back at the same address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orlo::testing {

class SwitchProxy {
 public:
  SwitchProxy(int first_port, int second_port, std::string prefix)
      : first_(first_port), second_(second_port), prefix_(std::move(prefix)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~SwitchProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    cut_all();
    std::vector<std::thread> pumps;
    {
      std::lock_guard lk(mu_);
      pumps.swap(pumps_);
    }
    for (auto& t : pumps) t.join();
    ::close(listener_);
  }
  SwitchProxy(const SwitchProxy&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Down: every open connection is cut, and new ones are closed as soon as they are taken.
  void set_down(bool down) {
    down_ = down;
    if (down) cut_all();
  }

 private:
  static int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      if (down_) {
        ::close(client);
        continue;
      }
      std::lock_guard lk(mu_);
      open_.insert(client);
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }

  // Reads the request line, picks the server by its path, then copies bytes both ways.
  void pump(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return forget(client, -1);
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t space = head.find(' ');
    const bool second = space != std::string::npos && head.compare(space + 1, prefix_.size(), prefix_) == 0;
    const int server = connect_to(second ? second_ : first_);
    if (server < 0) return forget(client, -1);
    {
      std::lock_guard lk(mu_);
      open_.insert(server);
    }
    bool ok = ::send(server, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (ok && !stopping_) {
      if (::poll(fds, 2, 200) < 0) break;
      for (int i = 0; i < 2 && ok; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        ok = n > 0 && ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    forget(client, server);
  }

  void forget(int client, int server) {
    std::lock_guard lk(mu_);
    for (int fd : {client, server})
      if (fd >= 0 && open_.erase(fd)) ::close(fd);
  }

  // Shuts the sockets down (their pump closes them), so no descriptor is closed twice.
  void cut_all() {
    std::lock_guard lk(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

  int first_, second_;
  std::string prefix_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false}, down_{false};
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> pumps_;
  std::thread accepting_;
};

}  // namespace orlo::testing
