#pragma once
// The built interface and the icons, compressed with brotli at build time (generated sources).
#include <span>

#include "shell/context.hpp"

namespace orlo::app_context {

std::span<const shell::EmbeddedAsset> embedded_assets();
std::span<const shell::EmbeddedAsset> embedded_icons();

}  // namespace orlo::app_context
