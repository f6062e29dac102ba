/*
 * Keeps each provider's API key in the keystore and its model and base URL in the settings, and
 * resolves a provider id into the record that a turn runs with. Saving, listing and resolving
 * build their entry names with the same three helpers, so changing a name pattern would cut users
 * off from what they have stored. Where no provider was chosen, the stored keys decide.
 */
#include "cloud/providers.hpp"

#include <array>

#include "account/backend_client.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "util/build_config.hpp"

namespace orlo::cloud {

namespace {

// The order counts twice: it is the order of the listed rows, and the preference among the
// providers other than Anthropic when nobody chose one.
constexpr std::array<std::string_view, 4> kListed = {"anthropic", "openai", "gemini", "custom"};

// For "openai" the three helpers give "cloud.openai.api_key", "cloud_openai_model" and
// "cloud_openai_base_url".
std::string key_entry(std::string_view id) { return "cloud." + std::string(id) + ".api_key"; }
std::string model_key(std::string_view id) { return "cloud_" + std::string(id) + "_model"; }
std::string url_key(std::string_view id) { return "cloud_" + std::string(id) + "_base_url"; }

}  // namespace

CloudProvider cloud_provider_config(std::string id, std::string name, std::string url, std::string model) {
  return {std::move(id), std::move(name), std::move(url), std::move(model)};
}

CloudProvider anthropic_provider(std::string model) {
  return {std::string(kAnthropicId), "Claude (Anthropic)", build_config().anthropic_messages_url, std::move(model)};
}

std::string provider_label(std::string_view provider_id) {
  if (provider_id == kAnthropicId) return "Claude (Anthropic)";
  if (provider_id == "openai") return "OpenAI";
  if (provider_id == "gemini") return "Gemini (Google)";
  if (provider_id == "custom") return "the custom provider";
  return "this provider";
}

std::optional<std::string> get_cloud_api_key(std::string_view provider_id) {
  return db::keystore_get(key_entry(provider_id));
}

CloudProvider resolve_cloud_provider(shell::App& app, std::string_view provider_id) {
  // A setting saved as empty text behaves like one never saved, so clearing the model brings the
  // default model back.
  std::string model = db::get_setting(app, model_key(provider_id)).value_or("");
  std::string url = db::get_setting(app, url_key(provider_id)).value_or("");
  if (provider_id == kAnthropicId) return anthropic_provider(model.empty() ? std::string(kAnthropicDefaultModel) : model);
  if (model.empty()) model = kOpenAiDefaultModel;
  return cloud_provider_config(std::string(provider_id), std::string(provider_id), std::move(url), std::move(model));
}

std::optional<std::string> keyed_cloud_provider() {
  std::optional<std::string> first;
  for (std::string_view id : kListed) {
    if (!db::keystore_has(key_entry(id))) continue;
    // Anthropic wins wherever it stands in the list, while another provider is only remembered:
    // with keys for openai and gemini the answer is openai.
    if (id == kAnthropicId) return std::string(id);
    if (!first) first = std::string(id);
  }
  return first;
}

std::string background_cloud_provider(shell::App& app) {
  // An empty setting counts as no choice. A chosen id is returned without checking that it has a
  // key.
  if (auto chosen = db::get_setting(app, "cloud_provider"); chosen && !chosen->empty()) return *chosen;
  return keyed_cloud_provider().value_or(std::string(kAnthropicId));
}

Result<nlohmann::json> list_cloud_providers(shell::App& app) {
  // One reading of the stored names serves all rows, and the answer tells only whether a key
  // exists, not its value.
  ORLO_TRY(auto stored, db::keystore_stored_names());
  nlohmann::json out = nlohmann::json::array();
  for (std::string_view id : kListed) {
    out.push_back({{"id", id},
                   {"configured", stored.contains(key_entry(id))},
                   {"model", db::get_setting(app, model_key(id)).value_or("")}});
  }
  return out;
}

Status save_cloud_provider(shell::App& app, std::string_view provider_id, std::optional<std::string_view> api_key,
                           std::string_view model, std::string_view base_url) {
  if (!api_key) {
    // The key is kept as stored.
  } else if (api_key->empty()) {
    db::keystore_delete(key_entry(provider_id));
  } else if (Status s = db::keystore_set(key_entry(provider_id), *api_key); !s) {
    return s;
  }
  // Each write stands by itself: when the model cannot be stored, the key change above stays in
  // force.
  if (Status s = db::set_setting(app, model_key(provider_id), model); !s) return s;
  return db::set_setting(app, url_key(provider_id), base_url);
}

Status check_key_endpoint(std::string_view url) {
  // The account backend's URL rule decides; its own error is replaced by a text that tells the
  // user the key was not sent.
  if (account::check_base_url(url)) return {};
  return fail(
      "The provider's endpoint must use https (plain http is allowed only for this machine); the API key was not "
      "sent");
}

}  // namespace orlo::cloud
