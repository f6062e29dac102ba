/*
 * Runs a message bus and a keyring daemon as child processes. The constructor starts the bus and
 * learns its address through a pipe; start() launches the keyring on that address, passes the
 * password through standard input and polls the bus until the service name is taken. kill() clears
 * the keyring's pid, which is what allows a later start() on the same folder.
 */
#pragma once
// A real Secret Service for one test: a private dbus-daemon that starts no services on demand,
// and on it a gnome-keyring daemon whose keyring lives in a throw-away folder, unlocked with a
// throw-away password. The daemon can be killed as a crash would and started again on the same
// keyring, which comes back unlocked with what it held.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orlo::testing {

class KeyringDaemon {
 public:
  explicit KeyringDaemon(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    // Set explicitly, as the umask decides the mode of a new folder and a runtime directory is
    // meant to be open to its owner alone.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    const auto config = dir_ / "bus.conf";
    // No service folder is listed, so the bus has nothing to start on demand. The stream is a
    // temporary, closed at the end of this statement, so the file is complete before the bus reads
    // it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string config_arg = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address", nullptr};
    // The parent's copy of the write end is closed right after this; otherwise the read loop would
    // never see end of file if the bus died without printing a line.
    bus_pid_ = spawn(argv, -1, out[1], environ);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  }
  // The keyring goes first, while the bus it is connected to still runs.
  ~KeyringDaemon() {
    kill();
    end(bus_pid_);
  }
  KeyringDaemon(const KeyringDaemon&) = delete;

  // Whether this machine has what the daemon needs.
  static bool available() {
    return std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-daemon >/dev/null && "
                       "command -v dbus-send >/dev/null") == 0;
  }

  const std::string& bus_address() const { return address_; }

  // Starts the keyring daemon and waits until it owns the Secret Service's name.
  void start() {
    if (pid_ > 0) return;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // This is the daemon's whole environment; nothing is inherited from the test. The data folder
    // is the same on each start, which is how the keyring outlives a kill. env holds pointers into
    // these strings, so they must live until spawn returns.
    std::vector<std::string> env_text = {"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                         "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                         "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                         "HOME=" + dir_.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // --foreground keeps the daemon in the spawned process, so pid_ is the one to kill. --unlock
    // reads the password from standard input up to end of file, hence the close after the write;
    // the 9 bytes carry no newline.
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    pid_ = spawn(argv, in[0], -1, env.data());
    ::close(in[0]);
    (void)!::write(in[1], "throwaway", 9);
    ::close(in[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On a time-out pid_ stays set, so the destructor still ends the daemon.
    while (!owned()) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the keyring daemon took no name");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Ends the daemon at once, as a crash would.
  void kill() {
    // Also guards the system call: kill with pid -1 would signal every process the user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Tells whether start() has launched a daemon that kill() has not ended; the process itself is
  // not probed.
  bool running() const { return pid_ > 0; }

 private:
  bool owned() const {
    // The quotes keep the shell from interpreting the address. If dbus-send fails, its output
    // lacks the expected text and the answer is simply false, so start() polls again.
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                            "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out.find("boolean true") != std::string::npos;
  }

  // A descriptor of -1 stands for /dev/null. The pipes are close-on-exec, but the copies dup2
  // makes in the child are not, so the child keeps just its standard streams from them. The
  // program is looked up on the caller's PATH, not on the one in env.
  static pid_t spawn(const char* const* argv, int stdin_fd, int stdout_fd, char* const* env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdin_fd, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdout_fd, STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), env);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error(std::string(argv[0]) + " could not be started");
    return pid;
  }

  // Asks for an orderly exit and waits for it, which also leaves no zombie behind.
  static void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t pid_ = -1;
};

}  // namespace orlo::testing
