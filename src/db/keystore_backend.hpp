#pragma once
// What the learning of the stored secrets reads and keeps of the credential store's back end
// (db/keystore.cpp).
#include <string>
#include <utility>
#include <vector>

namespace orlo::db::store {

// The back end decided so far: memory (for good, or only until a Secret Service runs) and the
// entries memory holds.
struct Decided {
  bool memory = false;
  bool until_a_service_runs = false;
  std::vector<std::pair<std::string, std::string>> held;
};
Decided decided();

// Values read from the Secret Service, answered from now on without asking it again: `all` when
// they are everything it holds, replacing what was kept.
void keep_read_values(const std::vector<std::pair<std::string, std::string>>& values, bool all);

}  // namespace orlo::db::store
