#pragma once
// The compiled-in application context: identity, window, security policy, tray, plugin
// settings, permission grants and the embedded interface.
#include <string>
#include <unordered_set>

#include "orlo_version.hpp"
#include "shell/context.hpp"
#include "util/result.hpp"

namespace orlo::app_context {

inline constexpr const char* kProductName = "ORLO Desktop";
inline constexpr const char* kVersion = kProgramVersion;
inline constexpr const char* kIdentifier = "ca.vantel.orlo-desktop";

// The content-security policy of the page document.
std::string content_security_policy();
// The plugin commands granted to the window "main", keyed "plugin:<plugin>|<command>".
std::unordered_set<std::string> granted_plugin_commands();

Result<shell::AppContext> build_app_context();

}  // namespace orlo::app_context
