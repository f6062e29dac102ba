#pragma once
// The one connection of the process to the cache database, behind a blocking mutex.
// Users take the lock, run their statements and release it before any wait.
#include <utility>

#include "db/sqlite.hpp"
#include "util/poison_mutex.hpp"

namespace orlo {

struct DbState {
  explicit DbState(db::Connection conn) : conn(std::move(conn)) {}
  PoisonMutex<db::Connection> conn;
};

}  // namespace orlo
