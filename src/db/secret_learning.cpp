// The learning of the stored secrets for masking: at start, then for the rest of the run, as the
// Secret Service goes away and comes back and a locked keyring is unlocked.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/keystore.hpp"
#include "db/keystore_entries.hpp"
#include "db/keystore_learning.hpp"
#include "db/keystore_service.hpp"
#include "db/stored_secrets.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"

namespace orlo::db {

namespace {

using keyring::Absence;
using keyring::bound_from_now;
using keyring::read_entries;
using keyring::Reading;

// Says, in one line each, what a reading could not learn.
void say_unlearnt(const Reading& r) {
  auto log = logger("keystore");
  if (!r.failed.empty()) {
    constexpr std::size_t kNamed = 10;
    std::string named;
    for (std::size_t i = 0; i < r.failed.size() && i < kNamed; ++i) named += (i ? ", " : "") + r.failed[i];
    if (r.failed.size() > kNamed) named += " and " + std::to_string(r.failed.size() - kNamed) + " more";
    log->warn("{} stored credential(s) could not be read for masking (the others are learnt): {}", r.failed.size(),
              named);
  }
  if (r.unread > 0)
    log->warn("{} stored credential(s) were not read for masking ({}); log lines are held until they are read",
              r.unread, r.stopped);
  if (!r.locked.empty())
    log->warn(
        "The keyring is locked: {} stored credential(s) cannot be read, and are not masked in the log until it is "
        "unlocked",
        r.locked.size());
}

// Bumped by each start of the learning: the keeper of an earlier one ends.
std::atomic<std::uint64_t> g_learnings{0};

// Ends the learning once: the log's held lines go out and the telemetry is sent. Done when a
// reading completes or there is nothing to read, and on a throw; not at quit, nor by a reading
// that did not complete, since a line may quote a value not read yet.
class LearningEnd {
 public:
  LearningEnd() = default;
  LearningEnd(const LearningEnd&) = delete;
  LearningEnd& operator=(const LearningEnd&) = delete;
  ~LearningEnd() {
    if (!lifetime::quitting()) now();
  }
  void now() {
    if (!std::exchange(ended_, true)) end_learning_secrets();
  }

 private:
  bool ended_ = false;
};

// The values of each batch read are masked at once, before the reading ends.
void learn_batch(const std::vector<std::pair<std::string, std::string>>& values) { remember_stored_secrets(values); }

// After a reading that completed: the learning ends (the held lines go out), and the store counts
// as read (`keystore_read_yet`) once no entry is locked, since a locked one's value is not known.
void completed(LearningEnd& ending, bool none_locked) {
  if (none_locked) keystore_learning::reading_completed();
  ending.now();
}

// For the rest of the run, after the learning at start: follows the Secret Service away and back,
// learning every entry anew when a service holds its name again (one that started after the
// program, or came back after it crashed or was quit), reads what a reading that did not complete
// left (the service stopped answering, or the time ran out) every `secret_learning_bound` until it
// is read, and looks at the entries of a locked keyring as often until they can be read. `seen`:
// the owner of the name read from at start (empty: none ran). `anew`: the reading at start failed
// on a service that runs. `progressed`: the reading at start read values before it was cut off.
void keep_learning(std::uint64_t learning, std::string seen, Reading first, bool anew, bool progressed,
                   LearningEnd& ending) {
  auto superseded = [learning] { return g_learnings.load() != learning; };
  std::set<std::string> locked(first.locked.begin(), first.locked.end());
  std::set<std::string> left(first.left.begin(), first.left.end());
  const auto bound = std::chrono::milliseconds(build_config().secret_learning_bound);
  auto log = logger("keystore");
  // Said once a reading, and what it left, is read: what a service holds, or what a keyring held
  // locked.
  constexpr std::string_view kServiceRead =
      "A Secret Service runs: the stored credentials read from it are masked from now on";
  constexpr std::string_view kUnlocked = "The keyring was unlocked: the stored credentials are masked from now on";
  std::string_view read_line = kServiceRead;
  auto after = [&](const keystore_learning::ReadingMark& mark, const Reading& r, bool all) {
    progressed = !r.values.empty();
    keystore_learning::keep_read_values(mark, r.values, all);
    locked.insert(r.locked.begin(), r.locked.end());
    left = std::set<std::string>(r.left.begin(), r.left.end());
    // What is left is said once for each service read; the looks again at it say nothing more.
    if (all)
      say_unlearnt(r);
    else if (!r.failed.empty())
      say_unlearnt(Reading{{}, {}, r.failed, 0, {}, {}, {}});
    if (!r.complete()) return;
    completed(ending, locked.empty());
    // A keyring unlocked in part says nothing yet: what is still locked is looked at again.
    if (read_line != kUnlocked || locked.empty()) log->info("{}", read_line);
  };
  while (!lifetime::quitting() && !superseded()) {
    auto pause = std::chrono::milliseconds(std::chrono::hours(24));
    if (!locked.empty() || !left.empty() || anew) pause = bound;
    // A service that answers, but had more than the bound's worth to read, is read on at once.
    if (!left.empty() && progressed) pause = std::chrono::milliseconds(0);
    const auto until = std::chrono::steady_clock::now() + pause;
    auto holder = keyring::wait_for_other_owner(seen, until, superseded);
    if (lifetime::quitting() || superseded()) return;
    if (holder && !holder->empty() && *holder != seen) {
      seen = *holder;
      anew = true;
    }
    if (anew) {
      Absence absence = Absence::None;
      const auto mark = keystore_learning::begin_reading();
      auto reading = read_entries(bound_from_now(), nullptr, &absence, learn_batch);
      if (!reading) {
        // Asked again after the pause, unless the service went away: then when one holds its name.
        if (absence != Absence::None) anew = false;
        continue;
      }
      anew = false;
      locked.clear();
      read_line = kServiceRead;
      after(mark, *reading, true);  // what the service that runs now holds
      continue;
    }
    if (!left.empty()) {
      Absence absence = Absence::None;
      const auto mark = keystore_learning::begin_reading();
      auto reading = read_entries(bound_from_now(), &left, &absence, learn_batch);
      progressed = false;
      if (!reading) {
        if (absence != Absence::None) left.clear();  // the next service is read anew
        continue;
      }
      // What is left is left of the service read before: another one (or one whose name is not
      // known yet, as one the reading itself started) is read anew, whatever it answers here.
      if (reading->owner.empty() || reading->owner != seen) {
        left.clear();
        anew = true;
        if (!reading->owner.empty()) seen = reading->owner;
        continue;
      }
      after(mark, *reading, false);
      continue;
    }
    if (locked.empty()) continue;
    const auto mark = keystore_learning::begin_reading();
    auto reading = read_entries(bound_from_now(), &locked, nullptr, learn_batch);
    if (!reading) continue;  // asked again at the next look
    // What was locked was locked in the service read before: another one is read anew.
    if (reading->owner.empty() || reading->owner != seen) {
      locked.clear();
      anew = true;
      if (!reading->owner.empty()) seen = reading->owner;
      continue;
    }
    // What is still locked is looked at again; what was unlocked but not read in time (the service
    // stopped answering, or had more than the bound's worth) is left, and read as any reading's is.
    locked.clear();
    read_line = kUnlocked;
    after(mark, *reading, false);
  }
}

void learn_stored_secrets(const std::shared_ptr<shell::App>& app, const std::vector<SecretSource>& sources,
                          LearningEnd& ending, std::uint64_t learning) {
  const auto deadline = bound_from_now();
  auto decided = keystore_learning::decided();
  std::optional<std::string> failure;
  Absence absence = Absence::None;
  Reading reading;
  const auto mark = keystore_learning::begin_reading();
  if (decided.memory) {
    reading.values = std::move(decided.held);
  } else if (auto read = read_entries(deadline, nullptr, &absence, learn_batch)) {
    reading = std::move(*read);
  } else {
    failure = read.error();
  }
  const bool progressed = !reading.values.empty();
  // What was read is kept, whatever failed beside it.
  remember_stored_secrets(reading.values);
  if (!decided.memory) keystore_learning::keep_read_values(mark, reading.values, false);
  // Memory for good, or no bus to reach a store on, holds all there is.
  const bool for_good = decided.memory ? !decided.until_a_service_runs : absence == Absence::NoBus;
  reading.values.clear();
  // Every other kind of secret the program keeps, then what the caller adds.
  for (const auto& kind : stored_secret_kinds()) {
    if (!kind.read) continue;
    auto values = kind.read(*app);
    if (!values) {
      logger("keystore")->warn("The {} could not be read for masking: {}", kind.name, values.error());
      continue;
    }
    remember_secrets(*values);
  }
  for (const auto& source : sources) {
    auto values = source(*app);
    if (!values) {
      logger("keystore")->warn("Secrets the program keeps could not be read for masking: {}", values.error());
      continue;
    }
    remember_secrets(*values);
  }
  // Said before the held lines go out, so that it follows them and whoever waits for the end of
  // the learning finds it written.
  if (absence == Absence::NoBus)
    logger("keystore")->info(
        "No credential store is running (no session bus: {}); there are no stored credentials to mask", *failure);
  else if (absence == Absence::NoService)
    logger("keystore")->info(
        "No Secret Service is running; the credentials stored in one are learnt for masking once it runs");
  else if (failure)
    logger("keystore")
        ->warn("The stored credentials could not be read for masking ({}); log lines are held until they are read",
               *failure);
  say_unlearnt(reading);
  // What the Secret Service holds is known: it was read in full, or there is none to read (memory,
  // no bus, no service at the start). A reading cut off releases nothing.
  const bool read_in_full = !decided.memory && !failure && reading.complete();
  if (read_in_full)
    completed(ending, reading.locked.empty());
  else if (for_good)
    keystore_learning::reading_completed();
  if (decided.memory || absence == Absence::NoBus || absence == Absence::NoService) ending.now();
  // Without a bus there is nothing to follow; in memory for good, nothing else to learn.
  if ((decided.memory && !decided.until_a_service_runs) || absence == Absence::NoBus) return;
  std::string seen = reading.owner;
  if (seen.empty() && absence == Absence::None) seen = keyring::service_owner().value_or("");
  // A reading that failed on a service that still runs is tried again.
  const bool again = failure && absence == Absence::None;
  keep_learning(learning, std::move(seen), std::move(reading), again, progressed, ending);
}

}  // namespace

void start_secret_learning(shell::App& app, std::vector<SecretSource> sources) {
  // The build's own are known at once: they are in memory.
  for (const std::string* secret : {&build_config().google_client_secret, &build_config().microsoft_client_secret,
                                    &build_config().slack_client_secret})
    remember_secret(*secret);
  begin_learning_secrets();
  const std::uint64_t learning = ++g_learnings;
  keyring::wake_owner_waiters();  // the keeper of an earlier learning ends
  auto started =
      lifetime::start_thread("secret-learning", [app = app.handle(), sources = std::move(sources), learning] {
        LearningEnd ending;  // on every way out but the quit, a throw included
        try {
          learn_stored_secrets(app, sources, ending, learning);
        } catch (const std::exception& e) {
          logger("keystore")->warn("The learning of the stored credentials for masking failed: {}", e.what());
        }
      });
  if (!started) {
    end_learning_secrets();
    logger("keystore")->warn("The stored credentials are not learnt for masking: {}", started.error());
  }
}

}  // namespace orlo::db
