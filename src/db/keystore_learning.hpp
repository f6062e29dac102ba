#pragma once
// What the learning of the stored secrets (db/secret_learning.cpp) reads of the credential store
// and gives back to it (db/keystore.cpp): the back end decided so far, and the values a reading
// found.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orlo::db::keystore_learning {

// The back end decided so far: memory (for good, or only until a Secret Service runs) and the
// entries memory holds.
struct Decided {
  bool memory = false;
  bool until_a_service_runs = false;
  std::vector<std::pair<std::string, std::string>> held;
};
Decided decided();

// Taken before a reading starts: the values it finds are kept only for entries that no save or
// delete touched since, so a reading never puts back a value older than a save.
struct ReadingMark {
  std::uint64_t writes = 0;
};
ReadingMark begin_reading();

// Values read from the Secret Service, answered from now on without asking it again: `all` when
// they are everything it holds, replacing what was kept.
void keep_read_values(const ReadingMark& mark, const std::vector<std::pair<std::string, std::string>>& values,
                      bool all);

// A reading found every value the store holds (none locked, none left for want of time), or the
// store is memory for good: from now on the store counts as read (`keystore_read_yet`), and who
// waits for that (`keystore_when_read`) is told.
void reading_completed();

}  // namespace orlo::db::keystore_learning
