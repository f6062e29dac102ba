#pragma once
// The settings helpers: one way for every subsystem to read and write the text keys of the
// settings store file `settings.json`, and to find the backend base URL and this
// installation's device identifier. Secrets never go here (see db/keystore.hpp).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::shell {
class Store;
}

namespace orlo::db {

inline constexpr const char* kSettingsFile = "settings.json";

// The value of `key` when it is a JSON string; nothing when the store cannot be opened, the
// key is absent or holds another JSON type. Never fails.
std::optional<std::string> get_setting(shell::App& app, std::string_view key);

// Sets `key` to the JSON string `value`, replacing any earlier value. The store's automatic
// save writes the file. Error: "Store error: {}" when the store cannot be opened.
Status set_setting(shell::App& app, std::string_view key, std::string_view value);

// Sets `key` like set_setting and writes the file before it answers. Errors: "Store error: {}"
// when the store cannot be opened, or when the file cannot be written (a full disk); the value
// is then kept in memory and written by the store's next save that works.
Status set_setting_saved(shell::App& app, std::string_view key, std::string_view value);

// Sets `key` to the JSON string `value` when `accept` takes what it holds now (its text, or null
// when the key is absent or holds another JSON type), checked and set in one step that no other
// change comes between. Answers whether it was set; the store's automatic save writes the file.
// Error: "Store error: {}" when the store cannot be opened.
Result<bool> set_setting_if(shell::App& app, std::string_view key, std::string_view value,
                            const std::function<bool(const std::string* current)>& accept);

// Writes the settings file now with what it holds. Error: "Store error: could not write
// settings.json: {}" (a full disk); the values stay in memory and are written by the store's
// next save that works.
Status save_settings(shell::App& app);

// The stored `api_base_url`, or the built-in backend origin when there is none. A stored
// empty text is returned unchanged.
std::string get_api_base_url(shell::App& app);

// The stored `device_id` (any text), or a new UUID version 4 that is stored when the store
// can be opened.
std::string get_or_create_device_id(shell::App& app);

// The text under `device_id` of `store`; anything else there is replaced by a new UUID
// version 4, stored in one check-and-set.
std::string device_id_in(shell::Store& store);

}  // namespace orlo::db
