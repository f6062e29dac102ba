#pragma once
// A private D-Bus session: a real dbus-daemon child, and one peer connection on it that owns
// the given well-known names. What the peer does with the calls it receives is up to the filter
// given (see StalledBus, NotificationDaemon). The bus starts no services on demand: a name
// nobody owns answers at once, instead of the system's keyring or notification daemon being
// launched on it (such a daemon would outlive the test and hold its output open).
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orlo::testing {

class PrivateBus {
 public:
  // `filter` sees every message of the peer connection first (GDBus's filter contract: return
  // the message to let it through, or unref it and return null to consume it).
  PrivateBus(const std::vector<std::string>& names, GDBusMessageFilterFunction filter, void* filter_data)
      : filter_(filter), filter_data_(filter_data) {
    char config[] = "/tmp/orlo-test-bus-XXXXXX";
    int fd = ::mkstemp(config);
    if (fd < 0) throw std::runtime_error("cannot write the bus configuration");
    static constexpr char kConfig[] =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const bool written = ::write(fd, kConfig, sizeof kConfig - 1) == static_cast<ssize_t>(sizeof kConfig - 1);
    ::close(fd);
    config_ = config;
    if (!written) throw std::runtime_error("cannot write the bus configuration");
    const std::string config_arg = "--config-file=" + config_;

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address", nullptr};
    int rc = ::posix_spawnp(&daemon_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("dbus-daemon could not be started");
    }
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");

    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) throw std::runtime_error(std::string("cannot connect to the private bus: ") + err->message);
    {
      // What the owner set up so far happens before any filter call (see `filter_lock`).
      std::lock_guard lock(filter_lock());
    }
    g_dbus_connection_add_filter(conn_, &PrivateBus::call_filter, this, nullptr);
    for (const auto& name : names) {
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* do not queue */), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (!r) throw std::runtime_error("cannot own " + name + ": " + err->message);
      g_variant_unref(r);
    }
  }

  ~PrivateBus() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    {
      // Every filter call happens before the owner takes apart what the filter used.
      std::lock_guard lock(filter_lock());
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (!config_.empty()) ::unlink(config_.c_str());
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  GDBusConnection* connection() const { return conn_; }

 private:
  // The filter runs on GDBus's worker thread, handed over through GLib's own locks, which
  // ThreadSanitizer cannot see; this lock makes the hand-over visible to it. It is one for all
  // buses, made before any thread starts, so that taking it is itself no race with making it.
  static std::mutex& filter_lock() {
    static std::mutex lock;
    return lock;
  }
  static GDBusMessage* call_filter(GDBusConnection* conn, GDBusMessage* message, gboolean incoming, gpointer data) {
    std::lock_guard lock(filter_lock());
    auto* self = static_cast<PrivateBus*>(data);
    return self->filter_(conn, message, incoming, self->filter_data_);
  }

  GDBusMessageFilterFunction filter_;
  void* filter_data_;
  pid_t daemon_ = -1;
  std::string config_;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace orlo::testing
