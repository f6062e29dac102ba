#pragma once
// What the learning of the stored secrets (db/secret_learning.cpp) tells the rest of the store:
// whether the entries the Secret Service holds have been read in full.
#include <functional>

namespace orlo::db {

// Whether a reading of the Secret Service's entries has completed since the learning began: every
// entry found was read, or failed for a reason of its own (one gone between the search and the
// read, a value that is not text), and those of a locked keyring were said; none was left because
// the service went away, stopped answering, or the time or the quit came first. False while the
// store is memory and when no Secret Service has run: nothing was read from one.
bool stored_entries_read();

// `fn` is called on the learning thread after each reading that completes (the first, and one of
// a service that came back or started late), once its values are learnt and copied; nullptr
// removes it. One: the store's own.
void on_stored_entries_read(std::function<void()> fn);

}  // namespace orlo::db
