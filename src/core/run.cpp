/*
 * Turns the command line into run options, builds the application context on a thread of its own,
 * assembles the shell from its plugins and handlers, runs the main loop and passes its exit code
 * to the orderly quit. The stages run strictly in that order, and a failed one ends the start
 * before the next begins: 2 for bad arguments, 101 when the context or the application cannot be
 * built.
 */
#include "core/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app_context/context.hpp"
#include "core/dispatch.hpp"
#include "core/log_output.hpp"
#include "core/quit.hpp"
#include "core/setup.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"

namespace orlo::core {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Carries the outcome from the context thread back to its starter. An empty `context` is the sign
// of failure, and only then does `error` hold the reason.
struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  auto ctx = app_context::build_app_context();
  if (ctx)
    job->context = std::move(*ctx);
  else
    job->error = ctx.error();
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
std::optional<shell::AppContext> build_context_on_own_thread() {
  // The thread writes into this local through a pointer, so it must be joined before `job` is read
  // or goes out of scope.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t th;
  int rc = pthread_create(&th, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number and do not set errno, hence strerror(rc).
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_setname_np(th, "app-context");
  pthread_join(th, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.error.c_str());
    return std::nullopt;
  }
  return std::move(job.context);
}

struct Options {
  shell::RunOptions run;
  bool ok = true;
};

// The display only picks the default mode: `--serve` overrides it, while `--port` alone leaves it
// as it is. Parsing goes on after a bad argument, so one start reports them all.
Options parse_options(int argc, char** argv) {
  Options o;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  bool has_display = (display && *display) || (wayland && *wayland);
  o.run.mode = has_display ? shell::HostMode::Window : shell::HostMode::Loopback;
  for (int i = 0; i < argc; ++i) o.run.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      o.run.mode = shell::HostMode::Loopback;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      // Takes the next argument as the value; a `--port` in last place has none and is reported as
      // unknown.
      long port = std::strtol(argv[++i], &end, 10);
      // "8080x" is refused because parsing stops at the x, and "70000" because it is above 65535.
      if (*end || port < 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[i]);
        o.ok = false;
      }
      o.run.port = static_cast<int>(port);
    } else {
      std::fprintf(stderr, "unknown argument: %s\nusage: orlo-desktop [--serve] [--port N]\n", a.c_str());
      o.ok = false;
    }
  }
  return o;
}

}  // namespace

int run(int argc, char** argv, const TestFacilities& test) {
  // How freed memory goes back to the kernel is the allocator's own (src/allocator.cpp).
  Options opts = parse_options(argc, argv);
  if (!opts.ok) return 2;
  http::global_init();
  opts.run.loopback_routes = test.loopback_routes;
  if (!test.restart_argv.empty()) opts.run.argv = test.restart_argv;

  shell::AppBuilder builder;
  builder.plugin(log_plugin())
      .plugin(shell::shell_plugin())
      .plugin(shell::store_plugin())
      .plugin(shell::os_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::notification_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin())
      .invoke_handler(invoke_handler)
      .off_main_handler(invoke_off_main)
      .setup(setup_app);

  auto context = build_context_on_own_thread();
  if (!context) return 101;

  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "error while running ORLO Desktop: %s\n", app.error().c_str());
    return 101;
  }
  if (test.on_app) test.on_app(*app);
  const int code = (*app)->run(opts.run);
  // May end the process itself instead of returning, when work is still running at the deadline.
  return quit_orderly(**app, code, build_config().quit_deadline);
}

}  // namespace orlo::core
