#pragma once
// The administration cache (table `admin_cache`, one compact JSON text per key) as the
// console reads and edits it, and the readings of the services' answers that decide what is
// stored. The caller holds the lock of DbState and passes its connection.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace orlo::admin {

using json = nlohmann::json;

inline constexpr std::string_view kToolsKey = "tools:registry";
inline constexpr std::string_view kMemoryKey = "memory:all";
inline constexpr std::string_view kConversationsKey = "conversations:list";
inline constexpr std::string_view kHealthKey = "system:health";
inline constexpr std::string_view kConversationDetailPrefix = "conversations:detail:";
inline constexpr std::string_view kIntelPrefix = "intel:";
inline constexpr std::string_view kSyncMetaKey = "admin_sync";

// The value of an intelligence answer: its `data` member whatever it holds; else its
// `output` member, parsed when it is text holding JSON; else the whole answer.
json report_value(const json& answer);

// The conversations of a listing: the answer itself when it is an array, else its
// `conversations` member when that is an array, else an empty array.
json conversation_list(const json& answer);

// Removes every element of `list` that is an object whose `id` is the text `id`; the others
// keep their order.
void remove_by_id(json& list, std::string_view id);

// Compact JSON text, as every entry is stored.
std::string compact(const json& value);

// The stored text of `key` when it is valid JSON, none when there is no entry; a stored text
// that is not JSON fails with the parser's message.
Result<std::optional<std::string>> cached_entry(db::Connection& conn, std::string_view key);

// A JSON array of {key, data, updated_at}, one per entry whose key begins with `prefix`
// (compared byte for byte, no wildcards, case kept), in key order. `data` is null when the
// stored text is not JSON; rows that cannot be read are left out.
Result<std::string> cached_batch(db::Connection& conn, std::string_view prefix);

// Deletes the entry of `key`; a missing entry is no error.
Status delete_cache_entry(db::Connection& conn, std::string_view key);

}  // namespace orlo::admin
