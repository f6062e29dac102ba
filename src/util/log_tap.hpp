#pragma once
// Listening to every module logger beside the log output (the tests read log lines this way).
#include <spdlog/sinks/sink.h>

#include <memory>

namespace orlo {

// Adds `sink` beside the output of every module logger until it is removed. Safe while other
// threads log.
void add_log_tap(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_tap(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace orlo
