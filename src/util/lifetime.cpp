#include "util/lifetime.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/child_process.hpp"

namespace orlo::lifetime {

namespace {

std::atomic<bool> g_quitting{false};

struct Owned {
  std::thread thread;
  bool done = false;
};

struct Threads {
  std::mutex mu;
  std::condition_variable cv;
  std::list<Owned> list;

  // Joins the threads that have ended (under `mu`; they are past their work).
  void join_done() {
    for (auto it = list.begin(); it != list.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      it = list.erase(it);
    }
  }
};

Threads& threads() {
  // Never destroyed: a thread still running past the quit deadline must find it intact.
  static Threads* t = new Threads();
  return *t;
}

struct QuitHooks {
  std::mutex mu;
  std::vector<std::function<void()>> hooks;  // guarded by mu
};
QuitHooks& quit_hooks() {
  static auto* h = new QuitHooks();  // used by threads that may outlive static destruction
  return *h;
}

}  // namespace

bool quitting() { return g_quitting.load(); }

void begin_quit() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(quit_hooks().mu);
    g_quitting.store(true);
    hooks.swap(quit_hooks().hooks);
  }
  for (auto& hook : hooks) hook();
  proc::stop_all();
  std::lock_guard lk(threads().mu);
  threads().cv.notify_all();
}

void on_quit(std::function<void()> fn) {
  {
    std::lock_guard lk(quit_hooks().mu);
    if (!g_quitting.load()) {
      quit_hooks().hooks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

Status start_thread(std::string name, std::function<void()> fn) {
  if (quitting()) return fail("the program is quitting");
  auto& t = threads();
  std::lock_guard lk(t.mu);
  t.join_done();
  // A caller that starts work faster than it ends (a page sending turns in a loop) is refused
  // instead of growing the process thread by thread.
  if (t.list.size() >= kMaxOwnedThreads)
    return fail("too many activities are running at once (" + std::to_string(kMaxOwnedThreads) + ")");
  auto& slot = t.list.emplace_back();
  auto it = std::prev(t.list.end());
  try {
    slot.thread = std::thread([&t, it, name = std::move(name), fn = std::move(fn)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        fn();
      } catch (...) {
        // The work reports its own failures; a throw must not end the program.
      }
      std::lock_guard lk(t.mu);
      it->done = true;
      t.cv.notify_all();
    });
  } catch (const std::system_error& e) {
    t.list.erase(it);
    return fail(e.what());
  }
  return {};
}

std::size_t running_threads() {
  auto& t = threads();
  std::lock_guard lk(t.mu);
  std::size_t n = 0;
  for (auto& o : t.list) n += o.done ? 0 : 1;
  return n;
}

bool pause_unless_quitting(std::chrono::milliseconds pause) {
  auto& t = threads();
  std::unique_lock lk(t.mu);
  t.cv.wait_for(lk, pause, [] { return quitting(); });
  return !quitting();
}

std::size_t join_threads(std::chrono::steady_clock::time_point deadline) {
  auto& t = threads();
  std::unique_lock lk(t.mu);
  auto all_done = [&] {
    for (auto& o : t.list)
      if (!o.done) return false;
    return true;
  };
  t.cv.wait_until(lk, deadline, all_done);
  t.join_done();
  return t.list.size();
}

}  // namespace orlo::lifetime
