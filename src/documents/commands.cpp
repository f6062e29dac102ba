/*
 * Adapts the document functions to the command table: each handler decodes its arguments, stops at
 * the first error and wraps the result as JSON.
 */
#include "documents/commands.hpp"

#include "dispatch/args.hpp"
#include "documents/apps.hpp"
#include "documents/export.hpp"

namespace orlo::documents {

using json = nlohmann::json;

Result<core::Answer> cmd_generate_document(shell::Invocation& inv) {
  ORLO_TRY(auto doc_type, core::arg<std::string>(inv, "docType"));
  ORLO_TRY(auto format, core::arg<std::string>(inv, "format"));
  ORLO_TRY(auto open_with, core::arg<std::string>(inv, "openWith"));
  ORLO_TRY(auto path, generate_document(*inv.app, doc_type, format, open_with));
  return json(std::move(path));
}

Result<core::Answer> cmd_detect_apps(shell::Invocation&) {
  // Made as an array from the start, so that finding no applications answers [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& app : detect_apps()) out.push_back(to_json(app));
  return out;
}

Result<core::Answer> cmd_open_in_app(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto app_path, core::arg<std::string>(inv, "appPath"));
  // Passes on the "Failed to open" text unchanged as the command's error.
  if (auto s = open_with_app(path, app_path); !s) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace orlo::documents
