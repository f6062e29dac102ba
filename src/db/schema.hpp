#pragma once
// The cache database file: how its connection is opened and configured, its tables,
// indexes and the in-place migrations of older files.
#include <array>
#include <filesystem>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace orlo::db {

inline constexpr std::string_view kCacheFileName = "orlo_cache.db";

// Run right after opening, each as a batch of its own, in this order, before the schema.
inline constexpr std::array<std::string_view, 5> kConnectionPragmas = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA foreign_keys=ON;",
    "PRAGMA auto_vacuum=INCREMENTAL;",
    "PRAGMA cache_size=-8000;",
    "PRAGMA mmap_size=67108864;",
};

// Opens (creating when absent) the database file at `path` and runs the five pragmas.
// A new file is created readable and writable by its owner only; SQLite gives its -wal and
// -shm files the same mode. A file that holds no schema yet is then vacuumed once so that
// the incremental auto-vacuum mode takes effect. Anything but a regular file at `path` (a named
// pipe, a device, a socket, a folder) fails before SQLite opens it, naming the file and what is
// there. The first failure closes the connection and returns the database's message.
Result<Connection> open_cache_file(const std::filesystem::path& path);

// open_cache_file on `data_dir`/orlo_cache.db.
Result<Connection> open_cache(const std::filesystem::path& data_dir);

// Creates whatever is missing of the 16 tables and 8 indexes, then adds the columns that
// older files lack. Returns the database's message unchanged on the first failure.
Status create_schema(Connection& conn);

}  // namespace orlo::db
