#pragma once
// A failure of work nobody waits on (a status row that could not be written, a delivery log
// row, a recogniser step): logged as a warning and told to the page as `background-failure`
// {source, id, error}, never dropped.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "util/log.hpp"

namespace orlo::shell {

inline void report_background_failure(App& app, std::string_view source, std::string_view id,
                                      const std::string& error) {
  logger(std::string(source))->warn("[{}] {}{}{}", source, id, id.empty() ? "" : ": ", error);
  app.emit("background-failure", nlohmann::json{{"source", source}, {"id", id}, {"error", error}});
}

}  // namespace orlo::shell
