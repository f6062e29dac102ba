#pragma once
// One instance per data folder. The first start takes an advisory lock (flock) on a file in the
// data folder and answers a local socket beside it; a later start finds the lock taken and
// hands over through the socket instead of running: with a window it asks the first to bring
// its window to the front, with `--serve` it learns the first's address. The kernel lets go of
// the lock when its holder ends, however it ends, so a killed instance never blocks the next.
// A quitting instance stops answering when its quit begins, and a later start that finds it
// quitting, still starting or silent waits a bounded time for the lock and then runs itself.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {

// What the first instance tells a later start.
struct InstanceAnswers {
  // Brings the window to the front (called from the listener's thread); false without a window.
  std::function<bool()> present_window;
  // The loopback host's origin ("http://127.0.0.1:PORT", never its token), once it listens.
  std::function<std::optional<std::string>()> address;
};

// Held by the first instance: the lock, and the socket it answers later starts on (from a
// thread of its own, until the guard goes or the program quits).
class InstanceGuard {
 public:
  struct Impl;
  explicit InstanceGuard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;

 private:
  std::shared_ptr<Impl> impl_;
};

// The outcome of a start that found the lock taken.
struct HandOver {
  bool presented = false;  // the running instance brought its window to the front
  std::string text;        // for standard error otherwise: "… already running …" and where
  bool answered = true;    // false: the running instance did not answer (`text` says so)
};

// Claims the data folder for this process. Empty: this is the first instance (the guard is
// kept in `guard`); otherwise what the running one answered.
Result<std::optional<HandOver>> claim_or_hand_over(const std::filesystem::path& data_dir, bool want_window,
                                                   InstanceAnswers answers, std::unique_ptr<InstanceGuard>& guard);

// Called when the quit begins: later starts are no longer told that this instance runs (they
// wait for the lock, which goes with this process).
void stop_answering_later_starts();

// Called from a signal handler (async-signal-safe) the moment a stop is asked for, before the
// main loop has ended: a start that asks meanwhile is told this instance quits, not that it runs.
void note_stop_asked() noexcept;

}  // namespace orlo::shell
