#include "shell/app.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>

#include "shell/hosts.hpp"
#include "shell/instance.hpp"
#include "shell/store.hpp"
#include "shell/window_module.hpp"
#include "util/args.hpp"
#include "util/install_paths.hpp"
#include "util/log.hpp"

namespace orlo::shell {

namespace {

// GLib's handler of each signal chained after ours (sigaction's own record of it).
struct sigaction g_glib_handler[NSIG];

void on_stop_asked(int sig, siginfo_t* info, void* context) {
  note_stop_asked();
  const struct sigaction& next = g_glib_handler[sig];
  if (next.sa_flags & SA_SIGINFO) {
    if (next.sa_sigaction) next.sa_sigaction(sig, info, context);
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler) {
    next.sa_handler(sig);
  }
}

void chain_stop_signal(int sig) {
  struct sigaction ours {};
  ours.sa_sigaction = on_stop_asked;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&ours.sa_mask);
  struct sigaction glib {};
  if (::sigaction(sig, nullptr, &glib) != 0) return;
  // Chained already (a second run of the loop): GLib's handler stays the one noted then.
  if ((glib.sa_flags & SA_SIGINFO) && glib.sa_sigaction == on_stop_asked) return;
  // Noted before ours is in place, so a signal arriving now still reaches GLib.
  g_glib_handler[sig] = glib;
  ::sigaction(sig, &ours, nullptr);
}

}  // namespace

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Work handed to the main thread: one FIFO queue drained by one idle source at a time, so
// calls run in the order they were posted whichever thread posted them.
struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};
MainQueue& main_queue() {
  // Never destroyed: worker threads may still post while the process exits.
  static auto* q = new MainQueue();
  return *q;
}

gboolean drain_main_queue(gpointer) {
  auto& q = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(q.mu);
    batch.swap(q.items);
    q.scheduled = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << "main-thread task failed: " << e.what() << "\n";
    }
  }
  return G_SOURCE_REMOVE;
}

const char* const kCoreParts[] = {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

bool is_core_part(const std::string& name) {
  for (auto* p : kCoreParts)
    if (name == p) return true;
  return false;
}

}  // namespace

// --- Builder ---

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler h) {
  handler_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::off_main_handler(CommandHandler h) {
  off_main_handler_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupFn f) {
  setup_ = std::move(f);
  return *this;
}

Result<std::shared_ptr<App>> AppBuilder::build(AppContext ctx) {
  std::shared_ptr<App> app(new App());
  app->ctx_ = std::move(ctx);
  // Read here, once: work on other threads never reads the environment another thread may change.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    app->data_dir_ = fs::path(xdg) / app->ctx_.identifier;
  else if (const char* home = std::getenv("HOME"); home && *home)
    app->data_dir_ = fs::path(home) / ".local" / "share" / app->ctx_.identifier;
  else
    app->data_dir_error_ = "unknown path: the data directory could not be resolved";
  app->plugins_ = std::move(plugins_);
  app->handler_ = std::move(handler_);
  app->off_main_handler_ = std::move(off_main_handler_);
  app->setup_ = std::move(setup_);
  for (auto& p : app->plugins_) p->init(*app);
  return app;
}

// --- App ---

App::~App() {
  if (main_loop_) g_main_loop_unref(static_cast<GMainLoop*>(main_loop_));
}

void App::fatal_missing_state(const char* type) {
  std::fprintf(stderr, "state not managed: %s; it must be registered before it is used\n", type);
  std::abort();
}

std::vector<std::string> App::managed_state_names() const {
  std::lock_guard lk(states_mu_);
  return state_order_;
}

void App::emit(const std::string& event, const json& payload) {
  json envelope = {{"event", event}, {"payload", payload}};
  std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lk(events_mu_);
  for (auto& s : sinks_) s->deliver(text);
}

void App::emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json envelope;
  envelope["event"] = event;
  envelope["payload"] = payload;
  std::string text = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard lk(events_mu_);
  for (auto& s : sinks_) s->deliver(text);
}

void App::add_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lk(events_mu_);
  sinks_.push_back(std::move(sink));
}

void App::remove_event_sink(const EventSink* sink) {
  std::lock_guard lk(events_mu_);
  std::erase_if(sinks_, [&](auto& s) { return s.get() == sink; });
}

Result<fs::path> App::app_data_dir() const {
  if (data_dir_.empty()) return fail(data_dir_error_);
  return data_dir_;
}

Result<fs::path> App::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

fs::path App::resource_dir() const {
  fs::path dir = util::private_data_dir();
  return dir.empty() ? fs::current_path() : dir;
}

void App::run_on_main(std::function<void()> fn) {
  auto& q = main_queue();
  bool schedule = false;
  {
    std::lock_guard lk(q.mu);
    q.items.push_back(std::move(fn));
    if (!q.scheduled) schedule = q.scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}

void App::ipc(Invocation inv) {
  inv.app = shared_from_this();
  // A host thread's call that needs no main thread is dispatched where it arrived: two thread
  // hand-offs fewer. Calls made on the main thread keep their queue order.
  if (loop_running_.load(std::memory_order_acquire) && std::this_thread::get_id() != main_thread_ &&
      dispatch_off_main(inv))
    return;
  run_on_main([inv = std::move(inv)]() mutable { inv.app->dispatch_on_main(std::move(inv)); });
}

namespace {

// "plugin:<name>|<command>" → name, command.
std::pair<std::string, std::string> split_plugin_call(const std::string& cmd) {
  auto bar = cmd.find('|');
  std::string name = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  std::string sub = bar == std::string::npos ? "" : cmd.substr(bar + 1);
  return {std::move(name), std::move(sub)};
}

}  // namespace

// Plugins run on the main thread; the shell's own parts, the refusals and the command table's
// off-main rows do not need it.
bool App::dispatch_off_main(Invocation& inv) {
  if (inv.command.rfind("plugin:", 0) == 0) {
    auto name = split_plugin_call(inv.command).first;
    Plugin* p = plugin(name);
    if (p) return false;
    dispatch_plugin_call(inv, nullptr, name);
    return true;
  }
  return off_main_handler_ && off_main_handler_(inv);
}

void App::dispatch_on_main(Invocation inv) {
  const std::string& cmd = inv.command;
  if (cmd.rfind("plugin:", 0) == 0) {
    auto name = split_plugin_call(cmd).first;
    dispatch_plugin_call(inv, plugin(name), name);
    return;
  }
  if (!handler_ || !handler_(inv)) inv.reject("Command " + cmd + " not found");
}

void App::dispatch_plugin_call(Invocation& inv, Plugin* p, const std::string& plugin_name) {
  const std::string& cmd = inv.command;
  if (!p && !is_core_part(plugin_name)) {
    inv.reject("Command " + cmd + " not found");
    return;
  }
  if (!inv.local_origin || inv.window_label != ctx_.granted_window || !ctx_.grants.contains(cmd)) {
    inv.reject("Command " + cmd + " not allowed by ACL");
    return;
  }
  std::string sub = split_plugin_call(cmd).second;
  bool handled = true;
  try {
    handled = p ? p->handle(sub, inv) : handle_core_plugin(*this, plugin_name, sub, inv);
  } catch (const std::exception& e) {
    // A plugin that throws still answers its call, as a command does.
    inv.reject(std::string("command failed: ") + e.what());
  }
  if (!handled) inv.reject("Command " + cmd + " not found");
}

Plugin* App::plugin(const std::string& name) const {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

int App::run(const RunOptions& opts) {
  argv_ = opts.argv;
  // The executable's path now: an installed update replaces the file at this path, and a
  // restart must start the new file, not the one this process was loaded from.
  {
    std::error_code ec;
    exe_path_ = fs::read_symlink("/proc/self/exe", ec).string();
  }
  // One instance per data folder: a later start hands over to the first and ends.
  if (!data_dir_.empty()) {
    const bool want_window = opts.mode == HostMode::Window;
    InstanceAnswers answers;
    answers.present_window = [this, want_window] {
      // A loop that has ended runs nothing more: no window could come to the front.
      if (!want_window || !loop_running_.load(std::memory_order_acquire)) return false;
      run_on_main([] {
        if (const WindowModule* gui = loaded_window_module(); gui && gui->present_window) gui->present_window();
      });
      return true;
    };
    answers.address = [this]() -> std::optional<std::string> {
      std::lock_guard lk(address_mu_);
      return loopback_origin_;
    };
    std::unique_ptr<InstanceGuard> guard;
    auto claimed = claim_or_hand_over(data_dir_, want_window, std::move(answers), guard);
    if (!claimed) {
      std::fprintf(stderr, "error while running ORLO Desktop: %s\n", claimed.error().c_str());
      return 101;
    }
    if (*claimed) {
      handed_over_ = (*claimed)->answered;
      hand_over_unanswered_ = !(*claimed)->answered;
      std::fprintf(stderr, "%s\n", (*claimed)->text.c_str());
      return (*claimed)->presented ? 0 : 1;
    }
    instance_ = std::move(guard);
  }
  if (opts.mode == HostMode::Window) {
    std::string error;
    const WindowModule* gui = load_window_module(&error);
    if (!gui) {
      std::fprintf(stderr, "error while running ORLO Desktop: %s\n", error.c_str());
      return 101;
    }
    if (!gui->init()) {
      std::fprintf(stderr, "error while running ORLO Desktop: failed to initialise GTK\n");
      return 101;
    }
    window_mode_ = true;
  } else {
    main_loop_ = g_main_loop_new(nullptr, FALSE);
  }

  // The set-up step runs once, when the loop first reports ready; then the host opens.
  run_on_main([this, opts] {
    if (setup_) {
      Status s = setup_(*this);
      if (!s) {
        // Said in the log as well: a start from a desktop menu has no standard error to read.
        logger("setup")->error("Failed to setup app: {}", s.error());
        std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
    if (opts.mode == HostMode::Window) {
      Status s = loaded_window_module()->start_window_host(*this);
      if (!s) {
        std::fprintf(stderr, "error while running ORLO Desktop: %s\n", s.error().c_str());
        std::_Exit(101);
      }
    } else {
      auto url = start_loopback_host(*this, opts.port, opts.loopback_routes);
      if (!url) {
        std::fprintf(stderr, "error while running ORLO Desktop: %s\n", url.error().c_str());
        std::_Exit(101);
      }
      {
        // A later start is told the origin only: the token stays with this process.
        const auto path = url->find('/', url->find("://") + 3);
        std::lock_guard lk(address_mu_);
        loopback_origin_ = url->substr(0, path);
      }
      // Only to standard output, never to the log file: the address carries the token.
      std::printf("ORLO Desktop: %s\n", url->c_str());
      std::fflush(stdout);
    }
  });

  // Writes to a closed socket or pipe are errors to handle, not a reason to die.
  ::signal(SIGPIPE, SIG_IGN);
  // Asked to stop (log-out, `kill`, Ctrl+C): end the loop so unsaved settings are written.
  auto on_stop_signal = +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_stop_signal, this);
  g_unix_signal_add(SIGINT, on_stop_signal, this);
  // GLib runs `on_stop_signal` from the loop, a moment after the signal; a start asking meanwhile
  // must already hear that this instance quits. So the signal is noted first, in the handler, and
  // GLib's own handler runs after.
  for (int sig : {SIGTERM, SIGINT}) chain_stop_signal(sig);

  main_thread_ = std::this_thread::get_id();
  loop_running_.store(true, std::memory_order_release);
  if (window_mode_)
    loaded_window_module()->run_loop();
  else
    g_main_loop_run(static_cast<GMainLoop*>(main_loop_));
  // Calls arriving from now on are never run (the main queue is not drained again).
  loop_running_.store(false, std::memory_order_release);
  // However the loop ended (a signal, the window closed, the page's quit), a later start is no
  // longer told that this one serves or shows a window.
  stop_answering_later_starts();

  // A settings change made just before exit still reaches its file.
  if (Status s = flush_all(*this); !s) std::fprintf(stderr, "settings could not be saved: %s\n", s.error().c_str());

  return exit_code_;
}

void App::exec_restart() {
  if (!restart_requested_ || argv_.empty()) return;
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  // The new program must not inherit this one's sockets (the loopback port among them).
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(exe_path_.empty() ? "/proc/self/exe" : exe_path_.c_str(), args.data());
  std::perror("restart failed");
}

void App::exit(int code) {
  exit_code_ = code;
  // From here on the program is quitting: a later start is no longer told that it serves, even
  // before the loop has ended.
  stop_answering_later_starts();
  run_on_main([this] {
    if (window_mode_)
      loaded_window_module()->quit_loop();
    else if (main_loop_)
      g_main_loop_quit(static_cast<GMainLoop*>(main_loop_));
  });
}

void App::restart() {
  restart_requested_ = true;
  exit(0);
}

// --- Core parts of the shell that the page calls ---

bool handle_core_plugin(App& app, const std::string& part, const std::string& command, Invocation& inv) {
  static std::atomic<long long> next_listener_id{1};
  const auto& ctx = app.context();
  if (part == "event") {
    if (command == "listen") {
      inv.resolve(next_listener_id.fetch_add(1));
      return true;
    }
    if (command == "unlisten") {
      inv.resolve(nullptr);
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      auto ev = args::required<std::string>(inv.args, command, "event");
      if (!ev) return inv.reject(ev.error()), true;
      if (ev->empty())
        return inv.reject("invalid args `event` for command `" + command + "`: command " + command +
                          " missing required key event"),
               true;
      auto payload = args::optional<json>(inv.args, command, "payload");
      app.emit(*ev, payload->value_or(json(nullptr)));
      inv.resolve(nullptr);
      return true;
    }
  }
  if (part == "resources" && command == "close") {
    inv.resolve(nullptr);
    return true;
  }
  if (part == "app") {
    if (command == "version") return inv.resolve(ctx.version.value_or("")), true;
    if (command == "name") return inv.resolve(ctx.product_name), true;
    if (command == "identifier") return inv.resolve(ctx.identifier), true;
  }
  if (part == "window" && command == "title") return inv.resolve(ctx.window.title), true;
  return false;
}

}  // namespace orlo::shell
