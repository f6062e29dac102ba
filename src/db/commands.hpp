#pragma once
// Commands of the local database and settings: the interface's settings document and the
// integration credential files.
#include "dispatch/command.hpp"

namespace orlo::db {

// The stored settings document as text, or "{}".
Result<core::Answer> cmd_load_orlo_settings(shell::Invocation& inv);
// `settingsJson` (text): stored unchanged under `orlo_settings`. With `baseJson` (text), only
// while the stored document is still that one (what `load_orlo_settings` answers): a page whose
// copy is older gets kStaleSettings and nothing changes. Every document stored emits
// `orlo-settings-changed`, so that a page showing another reads it again.
Result<core::Answer> cmd_save_orlo_settings(shell::Invocation& inv);
inline constexpr const char* kStaleSettings = "The settings were changed elsewhere since they were read";
// `code`, `redirectUri` (texts): Slack's token answer as text.
Result<core::Answer> cmd_slack_oauth_exchange(shell::Invocation& inv);
// The full path of the written file.
Result<core::Answer> cmd_write_google_credentials(shell::Invocation& inv);
Result<core::Answer> cmd_write_microsoft_credentials(shell::Invocation& inv);
// No arguments; answers Slack's authorisation address for this build's client registration.
Result<core::Answer> cmd_slack_authorize_url(shell::Invocation& inv);
// No arguments; answers {google, microsoft, slack}: whether this build can connect each one.
Result<core::Answer> cmd_integration_registrations(shell::Invocation& inv);
// No arguments; answers {persistent, state}: `persistent` true when a Secret Service keeps
// credentials past this run, false when they live in memory until the program ends; `state`
// "persistent", "locked" (the keyring holding stored credentials is locked) or "memory". Error:
// the Secret Service did not answer within `secret_learning_bound`.
Result<core::Answer> cmd_credential_store_status(shell::Invocation& inv);

}  // namespace orlo::db
