#pragma once
// Helpers shared by the cache readers and writers for turning result rows into records.
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace orlo::db {

// The value, moved out, or an empty value when reading failed.
template <class T>
T value_or_empty(Result<T> r) {
  return r ? std::move(r).value() : T{};
}

// Lenient list: rows that do not map are left out. A failure while stepping is the list's
// error, never a shorter list that looks complete.
template <class T, class Map>
Result<std::vector<T>> collect_mappable(Statement& st, Map map) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    if (auto item = map(st)) out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace orlo::db
