/*
 * Reads and writes the text keys of the settings store, with the backend address and the device
 * identifier built on top. Callers go through shell::open_store for the file named by
 * kSettingsFile, then work on the values held in memory; writing to disk is a separate step that
 * only the saving variants take themselves. Where a decision depends on the current value, the
 * check and the change run inside one Store::update callback, which answers true only when it has
 * changed the data.
 */
#include "db/settings.hpp"

#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/text.hpp"

namespace orlo::db {

std::optional<std::string> get_setting(shell::App& app, std::string_view key) {
  auto store = shell::open_store(app, kSettingsFile);
  if (!store) return std::nullopt;
  auto value = (*store)->get(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

namespace {
Result<std::shared_ptr<shell::Store>> set_in_store(shell::App& app, std::string_view key, std::string_view value) {
  auto store = shell::open_store(app, kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  (*store)->set(key, std::string(value));
  return store;
}
}  // namespace

// Success means the value is set in memory, not that it has reached the disk.
Status set_setting(shell::App& app, std::string_view key, std::string_view value) {
  auto store = set_in_store(app, key, value);
  if (!store) return std::move(store).take_error();
  return {};
}

namespace {
Status write_now(shell::Store& store) {
  if (Status s = store.save(); !s)
    return fail("Store error: could not write " + std::string(kSettingsFile) + ": " + s.error());
  return {};
}
}  // namespace

Status set_setting_saved(shell::App& app, std::string_view key, std::string_view value) {
  ORLO_TRY(auto store, set_in_store(app, key, value));
  // Saves through the same store that took the value, so no second open can fail between the two
  // steps.
  return write_now(*store);
}

Result<bool> set_setting_if(shell::App& app, std::string_view key, std::string_view value,
                            const std::function<bool(const std::string* current)>& accept) {
  auto store = shell::open_store(app, kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  bool set = false;
  (*store)->update([&](nlohmann::json& data) {
    auto it = data.find(key);
    // Points at the text inside the document without copying it, so it must not be used after the
    // assignment below.
    const std::string* current = it != data.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    if (!accept(current)) return false;
    set = true;
    // An accepted value equal to the stored one counts as set but not as a change: with "on"
    // stored and "on" accepted, the caller gets true and the document stays as it was.
    if (current && *current == value) return false;
    data[std::string(key)] = std::string(value);
    return true;
  });
  return set;
}

Status save_settings(shell::App& app) {
  auto store = shell::open_store(app, kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  return write_now(**store);
}

std::string get_api_base_url(shell::App& app) {
  // A key holding a number or an object, or a store that cannot be opened, also leads to the
  // built-in origin.
  if (auto stored = get_setting(app, "api_base_url")) return *stored;
  return build_config().service_origin;
}

std::string device_id_in(shell::Store& store) {
  std::string id;
  // Two first calls at the same time must still agree on one identifier.
  store.update([&](nlohmann::json& data) {
    auto it = data.find("device_id");
    if (it != data.end() && it->is_string()) {
      id = it->get<std::string>();
      return false;
    }
    id = uuid_v4();
    data["device_id"] = id;
    return true;
  });
  return id;
}

std::string get_or_create_device_id(shell::App& app) {
  // Another caller may store an identifier after this read finds none; device_id_in looks again
  // inside its update, so that one is then returned.
  if (auto stored = get_setting(app, "device_id")) return *stored;
  auto store = shell::open_store(app, kSettingsFile);
  // Nothing is stored here, so each call made while the store cannot be opened gives a different
  // identifier.
  if (!store) return uuid_v4();
  return device_id_in(**store);
}

}  // namespace orlo::db
