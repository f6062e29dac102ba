#pragma once
// The cloud providers a turn can run against: for each provider id an API key in the
// credential store ("cloud.{id}.api_key"), a model name ("cloud_{id}_model") and an endpoint
// URL ("cloud_{id}_base_url") in the settings store; the provider record of one turn, and the
// rule that resolves an id into it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::cloud {

inline constexpr std::string_view kAnthropicId = "anthropic";
inline constexpr std::string_view kAnthropicDefaultModel = "claude-sonnet-4-20250514";
inline constexpr std::string_view kOpenAiDefaultModel = "gpt-4.1";

// The provider of one turn. `url` empty: the protocol's default endpoint. The API key is not
// part of it; callers pass the key beside it.
struct CloudProvider {
  std::string id;
  std::string name;
  std::string url;
  std::string model;
  bool operator==(const CloudProvider&) const = default;
};

// Builders: they only copy, never read anything and never fail.
CloudProvider cloud_provider_config(std::string id, std::string name, std::string url, std::string model);
// The Anthropic record: the fixed Messages endpoint, the given model.
CloudProvider anthropic_provider(std::string model);

// The provider as the Settings page names it ("Claude (Anthropic)", "OpenAI", "Gemini (Google)",
// "the custom provider"); "this provider" for an id the page does not list.
std::string provider_label(std::string_view provider_id);

// The stored API key of the provider; nothing when absent or when the store fails.
std::optional<std::string> get_cloud_api_key(std::string_view provider_id);

// The record for the id from the stored model (or the default model) and URL. Exactly
// "anthropic" gives the Anthropic record (the stored URL is not used); any other id an
// OpenAI-compatible record named by its id. Never fails.
CloudProvider resolve_cloud_provider(shell::App& app, std::string_view provider_id);

// The provider a cloud message goes to when nobody chose one: Anthropic when it holds a key,
// else the first listed provider that does; nothing when none has a key. The page's chat
// routes its cloud messages by the same rule.
std::optional<std::string> keyed_cloud_provider();

// The provider of a background task or a remote job: the setting `cloud_provider` when it is
// set, else keyed_cloud_provider(), else "anthropic" (whose missing key the caller reports).
std::string background_cloud_provider(shell::App& app);

// The four known providers in list order, each {id, configured, model}; `configured` when an
// entry is stored for the key, also in a locked keyring. Error: the stored keys cannot be listed
// (within `secret_learning_bound`), rather than every key reported absent.
Result<nlohmann::json> list_cloud_providers(shell::App& app);

// Stores the key, or deletes the stored one when the key is empty, or leaves the stored one as
// it is when no key is given (a save that changes only the model or the URL), then the model
// and the URL. Stops at the first failing write with its error text; a failed deletion is no
// failure.
Status save_cloud_provider(shell::App& app, std::string_view provider_id, std::optional<std::string_view> api_key,
                           std::string_view model, std::string_view base_url);

// A key goes only to an https endpoint, or over plain http to this machine. Error: the text
// that ends the turn before anything is sent.
Status check_key_endpoint(std::string_view url);

}  // namespace orlo::cloud
