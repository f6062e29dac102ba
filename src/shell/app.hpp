#pragma once
// Our own small web-view application shell: a builder with plugins, one command handler and
// one set-up callback; the built application holds the state registry, emits events to the
// hosts (window or loopback), resolves paths and runs the main loop.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/context.hpp"
#include "shell/hosts.hpp"
#include "shell/instance.hpp"
#include "shell/ipc.hpp"
#include "shell/runtime.hpp"
#include "util/result.hpp"

namespace orlo::shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the application is built.
  virtual void init(App&) {}
  // Handles the plugin command `command` (the part after "|"). Returns false when the plugin
  // has no such command; the call is then answered "Command ... not found".
  virtual bool handle(const std::string& command, Invocation& inv) = 0;
};

// Receives every emitted event, already encoded as {"event": name, "payload": ...}.
// Called under the emission lock: implementations only queue.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const std::string& envelope_json) = 0;
};

using CommandHandler = std::function<bool(Invocation&)>;
using SetupFn = std::function<Status(App&)>;

enum class HostMode { Window, Loopback };

struct RunOptions {
  HostMode mode = HostMode::Window;
  int port = 0;                    // loopback: 0 picks a free port
  std::vector<std::string> argv;   // kept for a restart
  LoopbackRoutes loopback_routes;  // test facilities of the test entry point; none when shipped
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> p);
  AppBuilder& invoke_handler(CommandHandler h);
  // Takes a call that arrived off the main thread where it is, when its command needs no main
  // thread; returns false (leaving the invocation untouched) to send it through the main thread.
  AppBuilder& off_main_handler(CommandHandler h);
  AppBuilder& setup(SetupFn f);
  Result<std::shared_ptr<App>> build(AppContext ctx);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  CommandHandler off_main_handler_;
  SetupFn setup_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();
  const AppContext& context() const { return ctx_; }
  std::shared_ptr<App> handle() { return shared_from_this(); }

  // --- State registry: one value per type; a second registration keeps the first. ---
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(states_mu_);
    bool added = states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    if (added) state_order_.emplace_back(typeid(T).name());
    return added;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lk(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // Asking for a state that was never registered is a programming error: fatal.
  template <class T>
  T& state() const {
    auto p = try_state<T>();
    if (!p) fatal_missing_state(typeid(T).name());
    return *p;
  }
  std::vector<std::string> managed_state_names() const;

  // --- Events ---
  void emit(const std::string& event, const nlohmann::json& payload);
  // The same for a payload whose members keep their declared order (records).
  void emit_ordered(const std::string& event, const nlohmann::ordered_json& payload);
  void add_event_sink(std::shared_ptr<EventSink> sink);
  void remove_event_sink(const EventSink* sink);

  // --- Paths (XDG on Linux, resolved from the environment once, when the application is built) ---
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;
  // Resources shipped with the program (bundled tool-server scripts): beside the executable in a
  // build folder, share/orlo-desktop in an installed copy.
  std::filesystem::path resource_dir() const;

  // --- Threads ---
  Runtime& runtime() const { return shared_runtime(); }
  // Runs `fn` on the main thread, in the order of the calls.
  void run_on_main(std::function<void()> fn);

  // --- Calls of the page: from any host, on any thread. ---
  void ipc(Invocation inv);

  // --- Plugins ---
  Plugin* plugin(const std::string& name) const;

  // --- Life cycle ---
  // Runs the main loop with the chosen host until the application exits; returns the exit code.
  int run(const RunOptions& opts);
  void exit(int code);
  // Ends the loop like exit(0); once the orderly quit is done, exec_restart() starts the
  // executable again in place of this process.
  void restart();
  // Returns only when no restart was asked for or the new image could not be started.
  void exec_restart();
  bool restart_requested() const { return restart_requested_; }
  // True when run() found another instance on the data folder, and it answered.
  bool handed_over() const { return handed_over_; }
  // True when run() found another instance on the data folder, and it did not answer.
  bool hand_over_unanswered() const { return hand_over_unanswered_; }

 private:
  friend class AppBuilder;
  App() = default;
  [[noreturn]] static void fatal_missing_state(const char* type);
  void dispatch_on_main(Invocation inv);
  bool dispatch_off_main(Invocation& inv);
  void dispatch_plugin_call(Invocation& inv, Plugin* p, const std::string& plugin_name);

  AppContext ctx_;
  // The data folder, or why it could not be resolved (then the path is empty).
  std::filesystem::path data_dir_;
  std::string data_dir_error_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  CommandHandler off_main_handler_;
  SetupFn setup_;

  // While the main loop runs, calls from other threads may be taken where they arrive.
  std::atomic<bool> loop_running_{false};
  std::thread::id main_thread_;

  mutable std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> state_order_;

  std::mutex events_mu_;
  std::vector<std::shared_ptr<EventSink>> sinks_;

  void* main_loop_ = nullptr;  // GMainLoop* when not in window mode
  bool window_mode_ = false;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  bool handed_over_ = false;
  bool hand_over_unanswered_ = false;
  std::vector<std::string> argv_;
  std::string exe_path_;
  // One instance per data folder: the first start's lock, and the address it tells later ones.
  std::shared_ptr<InstanceGuard> instance_;
  std::mutex address_mu_;
  std::optional<std::string> loopback_origin_;
};

// Page-originated calls of the core event part ("plugin:event|listen" ...), answered by the
// shell itself: registration ids are handed out; delivery is filtered by the page's bridge.
bool handle_core_plugin(App& app, const std::string& plugin, const std::string& command, Invocation& inv);

}  // namespace orlo::shell
