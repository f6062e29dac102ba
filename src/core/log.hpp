#pragma once
// The logging facade: one spdlog logger per module, named by its module path
// ("orlo_desktop_lib::relay"), all writing through the one log output.
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace orlo {

// The logger of a module of this program; an empty module gives the crate's root path.
std::shared_ptr<spdlog::logger> logger(std::string_view module = {});

}  // namespace orlo
