#pragma once
// The logging facade: one spdlog logger per module, named by its module path
// ("orlo_desktop_lib::relay"), all writing through the one log output.
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace orlo {

// The logger of a module of this program; an empty module gives the crate's root path.
std::shared_ptr<spdlog::logger> logger(std::string_view module = {});

// Attaches `sink` as the one output of every module logger, with the level filter info.
void install_log_output(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace orlo
