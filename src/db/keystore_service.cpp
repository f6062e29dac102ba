#include "db/keystore_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "util/build_config.hpp"
#include "util/gerror_text.hpp"
#include "util/lifetime.hpp"

namespace orlo::db::keyring {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
// How often the owner thread looks at the quit signal.
constexpr unsigned kQuitLookMs = 250;

// What the owner thread keeps. Everything GLib is touched on that thread only, except the kept
// proxy, which callers take a reference of under `mu`.
struct Owner {
  std::mutex mu;
  std::condition_variable changed;  // the owner of the name, the proxy or an opening changed
  GMainContext* ctx = g_main_context_new();
  bool thread_started = false;  // guarded by mu
  // Bumped by a reset: what a call started before it answers is dropped.
  std::uint64_t epoch = 0;                // guarded by mu
  std::optional<std::string> name_owner;  // guarded by mu: as the watch says
  SecretService* service = nullptr;       // guarded by mu: a reference of our own
  std::string service_owner;              // guarded by mu: the name owner the proxy was opened on
  bool opening = false;                   // guarded by mu
  ErrorPtr last_error;                    // guarded by mu: why the last opening found no service
  // The owner thread's alone.
  GDBusConnection* bus = nullptr;
  bool bus_pending = false;
  guint watch = 0;
  GCancellable* cancel = g_cancellable_new();  // of the calls under way, replaced by a reset
  int in_flight = 0;
};
Owner& owner() {
  static Owner* o = new Owner();  // used by threads that may outlive static destruction
  return *o;
}

gpointer epoch_data(std::uint64_t epoch) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(epoch)); }
std::uint64_t epoch_of(gpointer data) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)); }

bool current(std::uint64_t epoch) {
  auto& o = owner();
  std::lock_guard lk(o.mu);
  return epoch == o.epoch;
}

// What other threads hand to the owner thread. The hand-over goes through our own lock rather than
// through the GLib source's data, so that what a task reads is ordered after its posting for
// every checker of threads, whose view of GLib's own locks may be partial.
struct Posted {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;  // guarded by mu
};
Posted& posted() {
  static Posted* p = new Posted();  // used by threads that may outlive static destruction
  return *p;
}

// Runs `fn` on the owner thread, in the proxy's context.
void post(std::function<void()> fn) {
  {
    std::lock_guard lk(posted().mu);
    posted().tasks.push_back(std::move(fn));
  }
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer) -> gboolean {
        std::function<void()> task;
        {
          std::lock_guard lk(posted().mu);
          if (posted().tasks.empty()) return G_SOURCE_REMOVE;
          task = std::move(posted().tasks.front());
          posted().tasks.pop_front();
        }
        task();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(idle, owner().ctx);
  g_source_unref(idle);
}

void run_owner() {
  auto& o = owner();
  g_main_context_push_thread_default(o.ctx);
  GSource* tick = g_timeout_source_new(kQuitLookMs);
  g_source_set_callback(
      tick,
      [](gpointer) -> gboolean {
        if (lifetime::quitting()) owner().changed.notify_all();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  g_source_attach(tick, o.ctx);
  while (!lifetime::quitting()) g_main_context_iteration(o.ctx, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  g_main_context_pop_thread_default(o.ctx);
  o.changed.notify_all();
}

// Drops the kept proxy (under mu); the caller unrefs what it answers, outside the lock.
SecretService* take_service(Owner& o) {
  o.service_owner.clear();
  return std::exchange(o.service, nullptr);
}

void unref_service(SecretService* service) {
  if (service) g_object_unref(service);
}

void on_appeared(GDBusConnection*, const gchar*, const gchar* name_owner, gpointer data) {
  auto& o = owner();
  SecretService* dropped = nullptr;
  {
    std::lock_guard lk(o.mu);
    if (epoch_of(data) != o.epoch) return;
    o.name_owner = name_owner;
    // A service that was started by the opening itself got its name only now.
    if (o.service && o.service_owner.empty())
      o.service_owner = name_owner;
    else if (o.service && o.service_owner != name_owner)
      dropped = take_service(o);
  }
  unref_service(dropped);
  o.changed.notify_all();
}

void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& o = owner();
  SecretService* dropped = nullptr;
  {
    std::lock_guard lk(o.mu);
    if (epoch_of(data) != o.epoch) return;
    o.name_owner = std::string();
    dropped = take_service(o);
  }
  unref_service(dropped);
  o.changed.notify_all();
}

void end_opening(SecretService* service, GError* error) {
  auto& o = owner();
  SecretService* dropped = nullptr;
  {
    std::lock_guard lk(o.mu);
    o.opening = false;
    o.last_error.reset(error);
    if (service) {
      gchar* name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
      std::string opened_on = name ? name : (o.name_owner ? *o.name_owner : std::string());
      g_free(name);
      if (o.name_owner && !opened_on.empty() && *o.name_owner != opened_on) {
        // It went away while it was opened.
        dropped = service;
        o.last_error.reset(
            g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "the Secret Service went away"));
      } else {
        dropped = std::exchange(o.service, service);
        o.service_owner = opened_on;
      }
    }
  }
  unref_service(dropped);
  o.changed.notify_all();
}

void open_on_bus(std::uint64_t epoch) {
  auto& o = owner();
  ++o.in_flight;
  // Not libsecret's shared instance: this one is ours alone, so nothing else keeps or drops it.
  secret_service_open(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, o.cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        --owner().in_flight;
        GError* err = nullptr;
        SecretService* service = secret_service_open_finish(res, &err);
        if (!current(epoch_of(data))) {
          unref_service(service);
          if (err) g_error_free(err);
          return;
        }
        end_opening(service, err);
      },
      epoch_data(epoch));
}

// On the owner thread: the bus first (and the watch of the service's name on it), then the proxy.
void begin_opening(std::uint64_t epoch) {
  auto& o = owner();
  if (!current(epoch)) return;
  if (o.bus) return open_on_bus(epoch);
  if (o.bus_pending) return;
  o.bus_pending = true;
  ++o.in_flight;
  g_bus_get(
      G_BUS_TYPE_SESSION, o.cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto& o = owner();
        --o.in_flight;
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &err);
        const std::uint64_t epoch = epoch_of(data);
        if (!current(epoch)) {
          if (bus) g_object_unref(bus);
          if (err) g_error_free(err);
          return;
        }
        o.bus_pending = false;
        if (!bus) return end_opening(nullptr, err);
        o.bus = bus;
        o.watch = g_bus_watch_name_on_connection(bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                 on_vanished, data, nullptr);
        open_on_bus(epoch);
      },
      epoch_data(epoch));
}

// Starts the owner thread once; under mu.
Status start_owner(Owner& o) {
  if (o.thread_started) return {};
  if (auto started = lifetime::start_thread("secret-service", run_owner); !started) return started;
  o.thread_started = true;
  return {};
}

std::string quit_or_no_answer() { return lifetime::quitting() ? "the program is quitting" : no_answer_text(); }

}  // namespace

std::string no_answer_text() {
  return "the Secret Service did not answer within " + std::to_string(build_config().secret_learning_bound.count()) +
         " ms";
}

std::chrono::steady_clock::time_point bound_from_now() {
  return std::chrono::steady_clock::now() + build_config().secret_learning_bound;
}

Result<OpenedService> open_service(std::chrono::steady_clock::time_point deadline) {
  auto& o = owner();
  std::unique_lock lk(o.mu);
  if (lifetime::quitting()) return fail("the program is quitting");
  if (auto started = start_owner(o); !started) return fail(started.error());
  auto kept = [&] {
    return OpenedService{ServicePtr(SECRET_SERVICE(g_object_ref(o.service))), o.service_owner, nullptr};
  };
  if (o.service) return kept();
  if (!o.opening) {
    o.opening = true;
    post([epoch = o.epoch] { begin_opening(epoch); });
  }
  o.changed.wait_until(lk, deadline, [&] { return !o.opening || lifetime::quitting(); });
  if (o.service) return kept();
  if (o.opening) return fail(quit_or_no_answer());
  return OpenedService{nullptr, {}, ErrorPtr(o.last_error ? g_error_copy(o.last_error.get()) : nullptr)};
}

std::optional<std::string> service_owner() {
  auto& o = owner();
  std::lock_guard lk(o.mu);
  return o.name_owner;
}

std::optional<std::string> wait_for_other_owner(const std::string& seen, std::chrono::steady_clock::time_point until,
                                                const std::function<bool()>& stop) {
  auto& o = owner();
  std::unique_lock lk(o.mu);
  // Its look at the quit signal is what ends this wait at quit; without it, only `until` does.
  (void)start_owner(o);
  o.changed.wait_until(lk, until, [&] {
    return lifetime::quitting() || stop() || (o.name_owner && !o.name_owner->empty() && *o.name_owner != seen);
  });
  return o.name_owner;
}

void wake_owner_waiters() {
  auto& o = owner();
  { std::lock_guard lk(o.mu); }
  o.changed.notify_all();
}

void reset_service() {
  auto& o = owner();
  SecretService* dropped = nullptr;
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto ended = std::make_shared<Done>();  // outlives a wait that gave up
  {
    std::lock_guard lk(o.mu);
    ++o.epoch;
    dropped = take_service(o);
    o.name_owner.reset();
    o.opening = false;
    o.last_error.reset();
    if (!o.thread_started || lifetime::quitting()) {
      ended->done = true;
    } else {
      // Posted under the lock, so that it runs before any opening asked for after the reset. The
      // owner thread cancels what is under way, lets go of the watch and the bus, then runs what
      // GDBus left due in the context, so that nothing keeps the connection to the old bus.
      post([&o, ended] {
        g_cancellable_cancel(o.cancel);
        g_object_unref(std::exchange(o.cancel, g_cancellable_new()));
        if (o.watch) g_bus_unwatch_name(std::exchange(o.watch, 0));
        if (o.bus) g_object_unref(std::exchange(o.bus, nullptr));
        o.bus_pending = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (o.in_flight > 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(o.ctx, TRUE);
        for (int i = 0; i < 100 && g_main_context_iteration(o.ctx, FALSE); ++i) {
        }
        {
          std::lock_guard done_lk(ended->mu);
          ended->done = true;
        }
        ended->cv.notify_all();
      });
    }
  }
  o.changed.notify_all();
  unref_service(dropped);
  std::unique_lock lk(ended->mu);
  ended->cv.wait_for(lk, std::chrono::seconds(5), [&] { return ended->done; });
}

BoundedCalls::BoundedCalls(std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline), ctx_(g_main_context_new()) {
  g_main_context_push_thread_default(ctx_);
}

BoundedCalls::~BoundedCalls() {
  // What the calls left due here runs first: GDBus frees an item's signal subscriptions from an
  // idle of the context they were made in, and a context dropped with it pending leaks them.
  if (!abandoned_)
    for (int i = 0; i < 100 && g_main_context_iteration(ctx_, FALSE); ++i) {
    }
  g_main_context_pop_thread_default(ctx_);
  if (!abandoned_) g_main_context_unref(ctx_);  // otherwise a late callback may still need it
}

Result<AsyncResultPtr> BoundedCalls::run(const Start& start) { return std::move(run_all({start}).front()); }

std::vector<Result<AsyncResultPtr>> BoundedCalls::run_all(const std::vector<Start>& starts) {
  std::vector<Result<AsyncResultPtr>> out;
  if (abandoned_) {
    for (std::size_t i = 0; i < starts.size(); ++i) out.emplace_back(fail(no_answer_text()));
    return out;
  }
  struct Pending {
    bool done = false;
    GAsyncResult* result = nullptr;
  };
  std::vector<Pending*> pending;
  GCancellable* cancel = g_cancellable_new();
  for (const auto& start : starts) {
    pending.push_back(new Pending());
    start(
        cancel,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->result = G_ASYNC_RESULT(g_object_ref(res));
          p->done = true;
        },
        pending.back());
  }
  auto all_done = [&] { return std::all_of(pending.begin(), pending.end(), [](Pending* p) { return p->done; }); };
  std::optional<std::string> cancelled;
  std::optional<std::chrono::steady_clock::time_point> abandon;
  while (!all_done()) {
    const auto now = std::chrono::steady_clock::now();
    if (!cancelled && (now >= deadline_ || lifetime::quitting())) {
      cancelled = quit_or_no_answer();
      g_cancellable_cancel(cancel);
      abandon = now + std::chrono::seconds(1);
    }
    if (abandon && now >= *abandon) break;
    // Woken at least every 50 ms to look at the clock and the quit signal.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ctx_);
    g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  // A call that did not end even when cancelled keeps its state (and the cancellable) for the
  // callback that may still come, and this context makes no more calls.
  if (!all_done()) abandoned_ = true;
  for (Pending* p : pending) {
    if (!p->done) {
      out.emplace_back(fail(*cancelled));
      continue;
    }
    AsyncResultPtr result(p->result);
    delete p;
    if (cancelled)
      out.emplace_back(fail(*cancelled));
    else
      out.emplace_back(std::move(result));
  }
  if (!abandoned_) g_object_unref(cancel);
  return out;
}

}  // namespace orlo::db::keyring
