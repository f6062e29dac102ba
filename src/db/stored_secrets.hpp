#pragma once
// Every kind of secret the program keeps between runs, in one list: where each is kept and how
// its values are read. The learning at start reads every kind for masking, and what stores or
// loads one remembers it at once; a kind kept somewhere new is added here.
#include <map>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/keystore.hpp"

namespace orlo::db {

struct StoredSecretKind {
  std::string_view name;
  std::string_view where;
  // Its values now. None for the credential store's entries: the learning reads those itself, a
  // few at a time, and follows the Secret Service away and back.
  SecretSource read;
};
std::span<const StoredSecretKind> stored_secret_kinds();

// The values of an outgoing webhook's headers that are secrets: every one but those of the
// headers whose meaning is public (Content-Type, Accept, User-Agent and the like).
std::vector<std::string> secret_header_values(const std::map<std::string, std::string>& headers);

// The secret header values of every "headers" object inside `doc`, at any depth (an automation's
// webhook action, a custom automation's step), as `secret_header_values` takes them.
std::vector<std::string> secret_header_values_in(const nlohmann::json& doc);

// The webhooks' signing secrets in the cache; the caller does not hold the database lock.
Result<std::vector<std::string>> read_webhook_secrets(shell::App& app);

}  // namespace orlo::db
