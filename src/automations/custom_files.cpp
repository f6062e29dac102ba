// The custom automation definitions: one JSON file per definition in `custom-automations` of
// the application data directory, kept exactly as the page sent it.
#include <fcntl.h>

#include <filesystem>

#include "automations/commands.hpp"
#include "automations/custom_files.hpp"
#include "db/stored_secrets.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/utf8.hpp"

namespace orlo::automations {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using core::Answer;

fs::path custom_automations_dir(shell::App& app) {
  auto base = app.app_data_dir();
  fs::path dir = base ? *base / "custom-automations" : fs::path("custom-automations");
  (void)shell::create_private_dirs(dir);
  return dir;
}

// An id names one file directly inside the folder: no separators, no "." or "..".
Status check_id(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\:") != std::string::npos ||
      id.find('\0') != std::string::npos)
    return fail("Invalid custom automation id: " + utf8::lossy(id));
  return {};
}

std::string path_text(const fs::path& p) { return utf8::lossy(p.string()); }

}  // namespace

std::size_t remove_interrupted_custom_writes(shell::App& app) {
  return shell::remove_interrupted_writes(custom_automations_dir(app),
                                          [](std::string_view name) { return name.ends_with(".json"); });
}

Result<Answer> cmd_list_custom_automations(shell::Invocation& inv) {
  json out = json::array();
  std::error_code ec;
  fs::directory_iterator it(custom_automations_dir(*inv.app), ec);
  if (ec) return Answer(out);
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json") continue;
    // A definition that cannot be read is left out of the list, with a line saying which and why.
    const auto left_out = [&](const std::string& why) {
      logger("automations")->warn("[automations] Custom automation {} left out: {}", path_text(entry.path()), why);
    };
    // Only plain files: a link could lead the listing to a file outside the folder.
    std::error_code type_ec;
    if (entry.is_symlink(type_ec)) {
      left_out("it is a symbolic link, which is not followed");
      continue;
    }
    auto read = read_regular_file(AT_FDCWD, entry.path(), own_file_max::kAutomation, Links::Refuse);
    if (!read) {
      left_out(read.error());
      continue;
    }
    const std::string& text = *read;
    if (!utf8::valid(text)) {
      left_out("the file is not valid UTF-8 text");
      continue;
    }
    auto value = parse_json(text);
    if (!value) {
      left_out(value.error());
      continue;
    }
    out.push_back(std::move(value).value());
  }
  return Answer(out);
}

Result<Answer> cmd_save_custom_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string text, core::arg<std::string>(inv, "definitionJson"));
  ORLO_TRY(json definition, parse_json(text));
  if (!definition.is_object() || !definition.contains("id") || !definition["id"].is_string() ||
      definition["id"].get<std::string>().empty())
    return fail("Definition must have an 'id' field");
  const std::string id = definition["id"];
  if (Status s = check_id(id); !s) return std::move(s).take_error();
  // A step's header values are secrets from now on, before the file is written.
  remember_secrets(db::secret_header_values_in(definition));
  const fs::path file = custom_automations_dir(*inv.app) / (id + ".json");
  if (Status s = replace_file(file, text); !s) return fail("Write failed: " + s.error());
  return Answer(json(path_text(file)));
}

Result<Answer> cmd_delete_custom_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  if (Status s = check_id(id); !s) return std::move(s).take_error();
  const fs::path file = custom_automations_dir(*inv.app) / (id + ".json");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return Answer(json(nullptr));
  if (!fs::remove(file, ec) && ec) return fail("Delete failed: " + ec.message());
  return Answer(json(nullptr));
}

Result<Answer> cmd_get_custom_automation_path(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  if (Status s = check_id(id); !s) return std::move(s).take_error();
  const fs::path file = custom_automations_dir(*inv.app) / (id + ".json");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return fail("Custom automation '" + id + "' not found");
  return Answer(json(path_text(file)));
}

}  // namespace orlo::automations
