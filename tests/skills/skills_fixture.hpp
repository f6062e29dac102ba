#pragma once
// A real application on a temporary data folder for the skill-pack tests, with a way to call
// the command handlers as the dispatcher's task does, and a snapshot of every file under the
// temporary root (to prove that a refused request wrote nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "db/settings_test_support.hpp"
#include "dispatch/command.hpp"
#include "records/skill_packs.hpp"
#include "shell/store.hpp"
#include "support/invoke.hpp"

namespace orlo::testing {

// Path → content ("->target" for a link, "/" for a folder, "|special" for a pipe, device or
// socket, which are never opened) of everything below `root`.
inline std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto rel = fs::relative(it->path(), root).string();
    auto st = it->symlink_status();
    if (fs::is_symlink(st))
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      out[rel] = "/";
    else if (!fs::is_regular_file(st))
      out[rel] = "|special";
    else
      out[rel] = read_file(it->path());
  }
  return out;
}

class SkillsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }

  // Calls a command handler directly, as the dispatcher's task would.
  Result<nlohmann::json> call(core::CommandFn fn, const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    return orlo::testing::call_handler(app_, fn, command, std::move(args));
  }

  fs::path packs() const { return home_.data_dir() / "skill-packs"; }
  fs::path pack(const std::string& id) const { return packs() / id; }
  fs::path outside() const { return home_.root() / "outside"; }

  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

// A small pack within every limit, its ids and names already clean.
inline records::SkillPackContent sample_pack(const std::string& id = "demo") {
  records::SkillPackContent p;
  p.manifest.id = id;
  p.manifest.name = "Demo";
  p.manifest.description = "A demo pack";
  p.manifest.version = "1.0.0";
  p.manifest.tags = {"testing"};
  p.manifest.procedure_count = 1;
  p.manifest.context_file_count = 1;
  p.index = "# Demo\n";
  records::ProcedureStep step{"call", "files", "read", nlohmann::json{{"path", "a"}}, "Read"};
  p.procedures = {{"intake", "Intake", "", "start", {step}, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00"}};
  p.commands = {{"/go", "intake", "Go"}};
  p.context_files = {{"notes.md", "Some notes"}};
  return p;
}

}  // namespace orlo::testing
