// The list of loaded (pinned) packs in the settings store.
#include "db/settings.hpp"
#include "records/record_io.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "skills/store.hpp"

namespace orlo::skills {

namespace {

constexpr const char* kPinnedKey = "pinned_skill_packs";
constexpr const char* kLegacyKey = "loaded_skill_packs";
constexpr std::size_t kMaxLoadedPacks = 5;

Result<std::shared_ptr<shell::Store>> open_settings(const shell::App& app) {
  // Opening a store may register the application's store registry; that is the only change
  // made to the application itself.
  auto store = shell::open_store(const_cast<shell::App&>(app), db::kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  return store;
}

}  // namespace

Result<std::vector<std::string>> get_loaded_skill_packs(const shell::App& app) {
  ORLO_TRY(auto store, open_settings(app));
  auto value = store->get(kPinnedKey);
  if (!value) value = store->get(kLegacyKey);
  // Anything but a text holding a JSON array of texts reads as the empty list.
  if (!value || !value->is_string()) return std::vector<std::string>{};
  return records::read_json<std::vector<std::string>>(value->get_ref<const std::string&>())
      .value_or(std::vector<std::string>{});
}

Status set_loaded_skill_packs(const shell::App& app, const std::vector<std::string>& pack_ids) {
  if (pack_ids.size() > kMaxLoadedPacks)
    return fail("Cannot load more than " + std::to_string(kMaxLoadedPacks) + " skill packs at once");
  for (const auto& id : pack_ids)
    if (auto s = check_skill_id(id); !s) return s;
  ORLO_TRY(auto store, open_settings(app));
  store->set(kPinnedKey, records::write_json(pack_ids));
  return {};
}

}  // namespace orlo::skills
