#include "core/quit.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chat/approval_state.hpp"
#include "mcp/before_quit.hpp"
#include "shell/app.hpp"
#include "shell/hosts.hpp"
#include "shell/runtime.hpp"
#include "speech/platform.hpp"
#include "speech/state.hpp"
#include "tasks/state.hpp"
#include "util/child_process.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::core {

namespace {

// The longest the quit waits for tool servers to hear of it (a session's end).
constexpr std::chrono::milliseconds kToolServersTold{1000};

void signal_activities(shell::App& app) {
  if (auto tasks = app.try_state<tasks::TaskManagerState>())
    if (auto tokens = tasks->cancel_tokens.lock(); tokens)
      for (auto& [id, token] : **tokens) token->cancel();
  if (auto approvals = app.try_state<chat::ApprovalQueueState>()) approvals->notify();
  if (auto stt = app.try_state<speech::SttState>()) speech::platform::stop(*stt);
}

}  // namespace

int quit_orderly(shell::App& app, int exit_code, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto log = logger("app");
  // A start that found the program running has only handed over, or tried to; nothing of it
  // was running.
  log->info(app.handed_over()            ? "Handed over to the instance already running on this data folder"
            : app.hand_over_unanswered() ? "The instance already running on this data folder did not answer; this "
                                           "start ends without running"
                                         : "Quitting");
  // Before the quit signal, which cuts every transfer: the servers must still hear it.
  mcp::tell_servers_before_quit(app, std::min(kToolServersTold, deadline / 4));
  lifetime::begin_quit();
  signal_activities(app);
  shell::stop_loopback_host();
  const std::size_t threads_left = lifetime::join_threads(until);
  const bool workers_done = shell::shared_runtime().stop_and_join(until);
  if (threads_left > 0 || !workers_done)
    log->warn("Quit deadline passed with {} thread(s) of the program{} still working", threads_left,
              workers_done ? "" : " and workers of the run time");
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  // A restart starts the new image only now, with the children stopped and the threads joined
  // (what passed the deadline ends with this image).
  if (app.restart_requested()) {
    proc::reap_long_lived(std::max(until, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    app.exec_restart();
  }
  if (threads_left > 0 || !workers_done) std::_Exit(exit_code);
  return exit_code;
}

}  // namespace orlo::core
