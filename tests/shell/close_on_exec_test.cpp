// The descriptors of the real program are close-on-exec from the start: a child started by any
// code in it (ours or a library's own fork and exec) inherits none of them. Checked from outside
// through /proc while the page's connections, the webhook listener and an outgoing call are open.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_peer.hpp"
#include "support/http_server.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::ipc_call;
using orlo::testing::OrloProcess;
namespace fs = std::filesystem;

constexpr unsigned long kCloseOnExec = 02000000;  // O_CLOEXEC in a `flags:` line

struct Descriptor {
  int fd = -1;
  unsigned long flags = 0;
  std::string target;  // the /proc/<pid>/fd link
};

// Every descriptor of `pid` above the standard streams.
std::vector<Descriptor> descriptors_of(pid_t pid) {
  std::vector<Descriptor> out;
  const fs::path proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : fs::directory_iterator(proc / "fdinfo")) {
    Descriptor d;
    d.fd = std::stoi(entry.path().filename().string());
    if (d.fd <= 2) continue;
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("flags:", 0) == 0) d.flags = std::stoul(line.substr(6), nullptr, 8);
    std::error_code ec;
    d.target = fs::read_symlink(proc / "fd" / std::to_string(d.fd), ec).string();
    if (ec) continue;  // closed meanwhile
    out.push_back(std::move(d));
  }
  return out;
}

// The inode of a "socket:[123]" link target, or 0.
std::uint32_t socket_inode(const std::string& target) {
  if (target.rfind("socket:[", 0) != 0) return 0;
  return static_cast<std::uint32_t>(std::stoul(target.substr(8)));
}

struct TcpSocket {
  int local_port = 0, remote_port = 0;
  bool listening = false;
  std::string text;  // for failure messages
};

// The IPv4 TCP sockets that `pid` can see, by inode (/proc/<pid>/net/tcp).
std::map<std::uint32_t, TcpSocket> tcp_sockets(pid_t pid) {
  std::map<std::uint32_t, TcpSocket> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    TcpSocket s;
    s.local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    s.remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    s.listening = state == "0A";
    s.text = s.listening ? "TCP listening on port " + std::to_string(s.local_port)
                         : "TCP port " + std::to_string(s.local_port) + " to port " + std::to_string(s.remote_port);
    out[static_cast<std::uint32_t>(std::stoul(inode))] = s;
  }
  return out;
}

// The peer of every connected AF_UNIX socket of the system, by inode (sock_diag).
std::map<std::uint32_t, std::uint32_t> unix_peers() {
  std::map<std::uint32_t, std::uint32_t> peers;
  const int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return peers;
  struct {
    nlmsghdr head;
    unix_diag_req req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_UNIX;
  ask.req.udiag_states = ~0u;
  ask.req.udiag_show = UDIAG_SHOW_PEER;
  if (::send(s, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char buf[32 * 1024];
    for (bool done = false; !done;) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
        for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs))
          if (a->rta_type == UNIX_DIAG_PEER) peers[msg->udiag_ino] = *static_cast<const std::uint32_t*>(RTA_DATA(a));
      }
    }
  }
  ::close(s);
  return peers;
}


TEST(ProgramDescriptors, AreAllCloseOnExecWhileConnectionsAreOpen) {
  // The token exchange of an integration stands for any outgoing call: its peer holds the
  // answer until the descriptors have been read.
  orlo::testing::HoldGate gate;
  std::promise<void> call_arrived;
  auto arrival = call_arrived.get_future();
  std::atomic<bool> arrived{false};
  orlo::testing::HttpServer peer([&](const orlo::testing::HttpRequest&) {
    if (!arrived.exchange(true)) call_arrived.set_value();
    gate.hold();
    return orlo::testing::HttpResponse{200, R"({"ok":true})"};
  });
  orlo::testing::TempDir dir;
  const auto overrides = dir.path() / "overrides.json";
  const json settings = {{"slack_token_endpoint", peer.origin() + "/api/oauth.v2.access"},
                         {"slack_client_id", "000000000000.00000000000000"},
                         {"slack_client_secret", "not-a-secret"},
                         {"http_timeout", 60'000},
                         {"webhook_listener_read_timeout", 60'000}};
  std::ofstream(overrides) << settings.dump();
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", overrides.string()});

  // The page's connections: a kept-alive call and the events WebSocket.
  orlo::testing::KeepAliveClient page(proc.port(), proc.token());
  ASSERT_EQ(page.post("/ipc/is_admin_build", "{}").status, 200);
  orlo::testing::EventClient events(proc.port(), "/events?token=" + proc.token());
  ASSERT_TRUE(events.open());
  // The webhook listener and one connection to it, kept open after its answer.
  ASSERT_TRUE(ipc_call(proc, "webhook_start_listener", {{"port", 0}}).first);
  auto [listening, listener] = ipc_call(proc, "webhook_listener_status");
  ASSERT_TRUE(listening) << listener;
  const int hook_port = listener["port"].get<int>();
  orlo::testing::RawConnection hook(hook_port);
  hook.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_NE(hook.read_answer().status, 0);
  // A call whose outgoing request is in flight.
  std::thread in_flight([&] {
    ipc_call(proc, "slack_oauth_exchange", {{"code", "c"}, {"redirectUri", "http://localhost/cb"}});
  });
  const bool reached_peer = arrival.wait_for(std::chrono::seconds(30)) == std::future_status::ready;

  const auto fds = descriptors_of(proc.pid());
  const auto tcp = tcp_sockets(proc.pid());
  const auto peers = unix_peers();
  gate.release();
  in_flight.join();
  ASSERT_TRUE(reached_peer) << "the outgoing call never reached its peer";

  // Each kind of socket the program opens is there to be checked.
  struct Case {
    std::string name;
    std::function<bool(const TcpSocket&)> is;
  };
  const std::vector<Case> cases = {
      {"the loopback host's listening socket",
       [&](const TcpSocket& s) { return s.listening && s.local_port == proc.port(); }},
      {"a page connection", [&](const TcpSocket& s) { return !s.listening && s.local_port == proc.port(); }},
      {"the webhook listener's socket", [&](const TcpSocket& s) { return s.listening && s.local_port == hook_port; }},
      {"a webhook connection", [&](const TcpSocket& s) { return !s.listening && s.local_port == hook_port; }},
      {"the outgoing call", [&](const TcpSocket& s) { return s.remote_port == peer.port(); }},
  };
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& d : fds)
      if (auto it = tcp.find(socket_inode(d.target)); it != tcp.end() && c.is(it->second)) found = true;
    EXPECT_TRUE(found) << c.name << " is not among the program's descriptors";
  }

  std::set<std::uint32_t> inheritable;
  for (const auto& d : fds)
    if (!(d.flags & kCloseOnExec) && socket_inode(d.target)) inheritable.insert(socket_inode(d.target));
  std::string leaks;
  for (const auto& d : fds) {
    if (d.flags & kCloseOnExec) continue;
    // libcurl (7.88, Debian 12) makes a socket pair of its own to wake its wait, without
    // SOCK_CLOEXEC and out of reach of its options; it connects only to itself.
    const std::uint32_t inode = socket_inode(d.target);
    if (auto peer_of = peers.find(inode); inode && peer_of != peers.end() && inheritable.count(peer_of->second))
      continue;
    std::ostringstream line;
    line << "\n  fd " << d.fd << " -> " << d.target << " (flags 0" << std::oct << d.flags << ")";
    if (auto it = tcp.find(inode); it != tcp.end()) line << " " << it->second.text;
    leaks += line.str();
  }
  EXPECT_TRUE(leaks.empty()) << "descriptors a child would inherit:" << leaks;
}

}  // namespace
