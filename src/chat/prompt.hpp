#pragma once
// The system prompt every model turn starts from, built afresh for each turn: who the
// assistant is and whom it serves, what it can do, the user's profile, the skill packs in
// use, the cached business data of the first client and the products the client lacks.
#include <string>
#include <string_view>
#include <vector>

#include "records/clients.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

inline constexpr std::string_view kFallbackPrompt =
    "You are ORLO (Vantel Digital Intelligence), a helpful business assistant.";

// `message` is the user's message with its route prefix removed. Never fails: a poisoned
// database lock gives the fallback prompt, and any other failure leaves out only its part.
// The database lock is held for the cache reads alone.
std::string build_system_prompt(shell::App& app, std::string_view site_domain,
                                const std::vector<std::string>& site_products, std::string_view message);

// The pieces, for the builder and its tests.
std::string prompt_intro(std::string_view user_name);
std::string_view prompt_capabilities();
// "\n\n## User Profile\n..." from the `orlo_settings` text, or empty.
std::string profile_section(std::string_view orlo_settings);

}  // namespace orlo::chat
