#pragma once
// The Secret Service's proxy and its owner: one thread that runs the main context the proxy was
// made in, so that the service's going away and coming back (the owner of its bus name) are seen.
// It sleeps until there is work or the quit. A proxy whose service went away is dropped, and the
// next use opens one on the service that holds the name now. A session bus that closes (a session
// restarting it) does not end the program: it is said in the log, the store is unavailable
// meanwhile, and the bus is looked for again every `secret_learning_bound` and followed. The calls made on the proxy are bounded by a deadline and the quit; a service that did
// not answer an opening fails the uses after it at once until it answers again.
// The search for item paths and the item made from a path (secret-paths.h): what lets entries be
// read a few at a time rather than all of a search at once.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::db::keyring {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AsyncResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

// "the Secret Service did not answer within {secret_learning_bound} ms".
std::string no_answer_text();
// Now plus `secret_learning_bound`.
std::chrono::steady_clock::time_point bound_from_now();

// The proxy, the unique bus name of the service it was opened on, or why there is none
// (`error`: no session bus, no Secret Service on it).
struct OpenedService {
  ServicePtr service;
  std::string owner;
  ErrorPtr error;
};
// The proxy of the service that holds the name now, opened with a session if there is none yet.
// Error: it did not answer by `deadline` (or an opening it has not answered yet is under way),
// or the quit came first.
Result<OpenedService> open_service(std::chrono::steady_clock::time_point deadline);

// The unique name of the service's owner as the watch last saw it: empty while nobody holds the
// name, nothing before the watch has said (or when there is no bus to watch).
std::optional<std::string> service_owner();

// Waits until the service's name is held by another owner than `seen` (empty: nobody), `until`,
// `stop()` or the quit, whichever comes first, and answers the owner then.
std::optional<std::string> wait_for_other_owner(const std::string& seen, std::chrono::steady_clock::time_point until,
                                                const std::function<bool()>& stop);
// Wakes whoever waits in `wait_for_other_owner`, so that it looks at its `stop()` again.
void wake_owner_waiters();

// Lets go of the proxy, the watch and the connection to the bus (a test moves to a bus of its
// own): the next use connects afresh.
void reset_service();

// Asynchronous calls of libsecret made on a main context of the calling thread's own, each waited
// for until one deadline or the quit: a Secret Service that never answers holds the caller no
// longer than that (its own D-Bus time-out is 25 s).
class BoundedCalls {
 public:
  explicit BoundedCalls(std::chrono::steady_clock::time_point deadline);
  ~BoundedCalls();
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  // Starts one call with `start(cancellable, callback, data)` and answers its result, for the
  // call's `_finish`. Error: the deadline or the quit came first.
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
  Result<AsyncResultPtr> run(const Start& start);
  // Starts every call at once and answers each one's result, in order.
  std::vector<Result<AsyncResultPtr>> run_all(const std::vector<Start>& starts);

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  GMainContext* ctx_;
  bool abandoned_ = false;
};

}  // namespace orlo::db::keyring
