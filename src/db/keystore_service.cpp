#include "db/keystore_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "util/build_config.hpp"
#include "util/gerror_text.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::db::keyring {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";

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
  // The opening under way went past the deadline of a caller that waited for it: the service is
  // silent, and the callers after fail at once until the opening ends (the service answers again,
  // or its D-Bus time-out).
  bool unanswered = false;                // guarded by mu
  ErrorPtr last_error;                    // guarded by mu: why the last opening found no service
  // Why the session bus closed under us; empty while it is connected or was never lost.
  std::string bus_lost;                   // guarded by mu
  std::uint64_t buses_lost = 0;           // guarded by mu
  // The owner thread's alone.
  GDBusConnection* bus = nullptr;  // GIO's shared connection, kept from ending the program: connect_bus
  gulong closed_handler = 0;
  bool bus_pending = false;
  bool open_after_bus = false;  // an opening waits for the connection under way
  guint watch = 0;
  GSource* reconnect = nullptr;  // the next look for a session bus that closed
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

// The contexts that wait for calls (each BoundedCalls'), woken at quit with the owner's.
struct Waiting {
  std::mutex mu;
  std::set<GMainContext*> contexts;  // guarded by mu
};
Waiting& waiting() {
  static Waiting* w = new Waiting();  // used by threads that may outlive static destruction
  return *w;
}

// Once: the quit wakes every context that waits and everyone who waits on the owner, which then
// look at the quit signal; nothing looks at it on a timer. Called with no lock of ours held.
void wake_at_quit() {
  static std::once_flag once;
  std::call_once(once, [] {
    lifetime::on_quit([] {
      {
        std::lock_guard lk(waiting().mu);
        for (GMainContext* ctx : waiting().contexts) g_main_context_wakeup(ctx);
      }
      auto& o = owner();
      g_main_context_wakeup(o.ctx);
      { std::lock_guard lk(o.mu); }
      o.changed.notify_all();
    });
  });
}

// The owner thread: it sleeps in its context until there is work (a task posted, a reply or a
// signal of the bus, a look for a bus that closed) or the quit.
void run_owner() {
  auto& o = owner();
  g_main_context_push_thread_default(o.ctx);
  while (!lifetime::quitting()) g_main_context_iteration(o.ctx, TRUE);
  g_main_context_pop_thread_default(o.ctx);
  o.changed.notify_all();
}

// The owner of the service's name as the store tells owners apart: its unique name on the bus, with
// the bus it is on (a bus started again hands out the same unique names anew). Under mu.
std::string qualified(const Owner& o, const std::string& unique_name) {
  return unique_name.empty() ? unique_name : std::to_string(o.buses_lost) + "/" + unique_name;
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
    const std::string owner_now = qualified(o, name_owner);
    o.name_owner = owner_now;
    // A service that was started by the opening itself got its name only now.
    if (o.service && o.service_owner.empty())
      o.service_owner = owner_now;
    else if (o.service && o.service_owner != owner_now)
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
    o.unanswered = false;
    o.last_error.reset(error);
    if (!service && !o.bus_lost.empty()) {
      // Not "no bus" (which would mean none for the run): the one there was closed.
      o.last_error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                     "the session bus closed (%s); the credential store is unavailable until it is back",
                                     o.bus_lost.c_str()));  // frees `error`
    }
    if (service) {
      gchar* name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
      std::string opened_on = name ? qualified(o, name) : (o.name_owner ? *o.name_owner : std::string());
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

void connect_bus(std::uint64_t epoch, bool then_open);

// Lets go of the watch and the connection (on the owner thread).
void drop_bus(Owner& o) {
  if (o.watch) g_bus_unwatch_name(std::exchange(o.watch, 0));
  if (!o.bus) return;
  if (o.closed_handler) g_signal_handler_disconnect(o.bus, std::exchange(o.closed_handler, 0));
  g_object_unref(std::exchange(o.bus, nullptr));
}

// A session bus that closed is looked for again every `secret_learning_bound` (each use of the
// store looks too), until one answers: a session that restarted its bus is followed.
void schedule_reconnect(std::uint64_t epoch) {
  auto& o = owner();
  if (o.reconnect) return;
  o.reconnect = g_timeout_source_new(static_cast<guint>(build_config().secret_learning_bound.count()));
  g_source_set_callback(
      o.reconnect,
      [](gpointer data) -> gboolean {
        auto& o = owner();
        g_source_unref(std::exchange(o.reconnect, nullptr));
        if (current(epoch_of(data))) connect_bus(epoch_of(data), false);
        return G_SOURCE_REMOVE;
      },
      epoch_data(epoch), nullptr);
  g_source_attach(o.reconnect, o.ctx);
}

void on_bus_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto& o = owner();
  const std::string why = error ? util::gerror_text(error) : "it was closed";
  SecretService* dropped = nullptr;
  {
    std::lock_guard lk(o.mu);
    if (epoch_of(data) != o.epoch) return;
    o.bus_lost = why;
    ++o.buses_lost;
    o.name_owner = std::string();  // nobody holds the name on a bus we are not on
    dropped = take_service(o);
  }
  unref_service(dropped);
  logger("keystore")->warn(
      "The session bus closed ({}): the credential store is unavailable until it is back; the program goes on, and "
      "looks for the bus every {} ms",
      why, build_config().secret_learning_bound.count());
  // Not inside the connection's own signal, whose other handlers (the watch's) are still to run.
  post([epoch = epoch_of(data)] {
    if (!current(epoch)) return;
    drop_bus(owner());
    schedule_reconnect(epoch);
  });
  o.changed.notify_all();
}

// On the owner thread: the session bus, and the watch of the service's name on it; then, when
// asked, the proxy. It is GIO's shared connection (libsecret's proxies are made on it), kept from
// ending the program when the bus closes (GIO's default raises SIGTERM then). Once every
// reference of a connection that closed is let go, GIO hands out a new one; while another part of
// the program keeps the old one, the bus is looked for again later.
void connect_bus(std::uint64_t epoch, bool then_open) {
  auto& o = owner();
  if (o.bus) {
    if (then_open) open_on_bus(epoch);
    return;
  }
  o.open_after_bus = o.open_after_bus || then_open;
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
        if (bus && g_dbus_connection_is_closed(bus)) {
          g_object_unref(std::exchange(bus, nullptr));
          err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the session bus is closed");
        }
        o.bus_pending = false;
        const bool open = std::exchange(o.open_after_bus, false);
        std::string was_lost;
        {
          std::lock_guard lk(o.mu);
          was_lost = bus ? std::exchange(o.bus_lost, std::string()) : o.bus_lost;
        }
        if (!bus) {
          if (!was_lost.empty()) schedule_reconnect(epoch);
          if (open)
            end_opening(nullptr, err);
          else
            g_error_free(err);
          return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        o.bus = bus;
        o.closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), data);
        if (!was_lost.empty())
          logger("keystore")->info("The session bus is back: the credential store follows the Secret Service on it");
        o.watch = g_bus_watch_name_on_connection(bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                 on_vanished, data, nullptr);
        if (open) open_on_bus(epoch);
      },
      epoch_data(epoch));
}

// On the owner thread: the bus first (and the watch of the service's name on it), then the proxy.
void begin_opening(std::uint64_t epoch) {
  if (!current(epoch)) return;
  connect_bus(epoch, true);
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
  wake_at_quit();
  auto& o = owner();
  std::unique_lock lk(o.mu);
  if (lifetime::quitting()) return fail("the program is quitting");
  if (auto started = start_owner(o); !started) return fail(started.error());
  auto kept = [&] {
    return OpenedService{ServicePtr(SECRET_SERVICE(g_object_ref(o.service))), o.service_owner, nullptr};
  };
  if (o.service) return kept();
  // A service that went silent is not waited for by every caller in turn.
  if (o.opening && o.unanswered) return fail(quit_or_no_answer());
  if (!o.opening) {
    o.opening = true;
    post([epoch = o.epoch] { begin_opening(epoch); });
  }
  // A caller whose time was up before it asked (its bound spent on a wait before this one) gave
  // the service no time to answer: that says nothing of the service.
  const bool waits = std::chrono::steady_clock::now() < deadline;
  o.changed.wait_until(lk, deadline, [&] { return !o.opening || lifetime::quitting(); });
  if (o.service) return kept();
  if (o.opening) {
    if (waits) o.unanswered = true;
    return fail(quit_or_no_answer());
  }
  return OpenedService{nullptr, {}, ErrorPtr(o.last_error ? g_error_copy(o.last_error.get()) : nullptr)};
}

std::optional<std::string> service_owner() {
  auto& o = owner();
  std::lock_guard lk(o.mu);
  return o.name_owner;
}

std::optional<std::string> wait_for_other_owner(const std::string& seen, std::chrono::steady_clock::time_point until,
                                                const std::function<bool()>& stop) {
  wake_at_quit();
  auto& o = owner();
  std::unique_lock lk(o.mu);
  (void)start_owner(o);  // its watch is what tells of another owner; the quit wakes this wait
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
    o.unanswered = false;
    o.bus_lost.clear();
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
        if (o.reconnect) {
          g_source_destroy(o.reconnect);
          g_source_unref(std::exchange(o.reconnect, nullptr));
        }
        drop_bus(o);
        o.bus_pending = false;
        o.open_after_bus = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Woken by their callbacks, or by a timer at `until` should one never come.
        GSource* limit = g_timeout_source_new(2000);
        g_source_set_callback(
            limit, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(limit, o.ctx);
        while (o.in_flight > 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(o.ctx, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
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
  wake_at_quit();
  std::lock_guard lk(waiting().mu);
  waiting().contexts.insert(ctx_);
}

BoundedCalls::~BoundedCalls() {
  {
    std::lock_guard lk(waiting().mu);
    waiting().contexts.erase(ctx_);
  }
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
    // Woken by a reply, at the deadline (or the end of the wait for the cancelled calls) or by the
    // quit (wake_at_quit), whichever comes first.
    const auto until = abandon ? *abandon : deadline_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left, 1)));
    g_source_set_callback(
        timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, ctx_);
    g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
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
