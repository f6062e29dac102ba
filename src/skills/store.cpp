/*
 * Maps pack ids to folders below `skill-packs` and runs the pack_io readers and writers on them.
 * Operations that take an id check it first, then open the root and the pack's folder anew on each
 * call, so no descriptor or cached content outlives a call. list_skill_packs walks the root's
 * entries instead, and a folder that fails there costs only its own place in the list.
 */
#include "skills/store.hpp"

#include <algorithm>

#include "shell/app.hpp"
#include "shell/store.hpp"
#include "skills/pack_io.hpp"
#include "util/log.hpp"

namespace orlo::skills {

namespace {

bool is_one_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned matters: where char is signed, the bytes of "é" (0xC3 0xA9) would be negative, fall
  // below 0x20 and be refused. Dots inside a name are fine: "a..b" passes, as only the whole names
  // "." and ".." are refused.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// The open folder of a pack id that passed the name rule.
Result<Folder> open_pack(const shell::App& app, std::string_view pack_id) {
  ORLO_TRY(auto root, open_packs_root(app));
  // The sub-folder has a descriptor of its own, so it stays usable after `root` closes on return.
  return root.sub(pack_id);
}

}  // namespace

Status check_skill_id(std::string_view id) {
  if (!is_one_component(id)) return fail("Invalid ID: '" + std::string(id) + "'");
  return {};
}

Status check_context_name(std::string_view name) {
  if (!is_one_component(name)) return fail("Invalid filename");
  return {};
}

// A failure to create the folder is not reported here, so the path may name nothing;
// open_packs_root finds that out and gives the reason.
std::filesystem::path skill_packs_dir(const shell::App& app) {
  auto data = app.app_data_dir();
  std::filesystem::path dir = data ? *data / "skill-packs" : std::filesystem::path("skill-packs");
  (void)shell::create_private_dirs(dir);
  return dir;
}

std::filesystem::path skill_pack_dir(const shell::App& app, std::string_view pack_id) {
  // Appending a refused id such as "" or "." would name the folder of all packs, and ".." its
  // parent.
  if (!check_skill_id(pack_id)) return {};
  return skill_packs_dir(app) / pack_id;
}

Result<records::SkillPackManifest> read_skill_manifest(const shell::App& app, std::string_view pack_id) {
  if (auto s = check_skill_id(pack_id); !s) return std::move(s).take_error();
  auto pack = open_pack(app, pack_id);
  // A folder that cannot be opened is reported with the same prefix as an unreadable manifest, so
  // callers see one form of message.
  if (!pack) return fail("Failed to read manifest for '" + std::string(pack_id) + "': " + pack.error());
  return read_manifest_in(*pack, pack_id);
}

Result<std::vector<records::SkillCommand>> read_skill_commands(const shell::App& app, std::string_view pack_id) {
  if (auto s = check_skill_id(pack_id); !s) return std::move(s).take_error();
  auto pack = open_pack(app, pack_id);
  if (!pack) return fail("Failed to read commands.json: " + pack.error());
  return read_commands_in(*pack);
}

Status write_skill_manifest(const shell::App& app, std::string_view pack_id,
                            const records::SkillPackManifest& manifest) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto pack = open_pack(app, pack_id);
  if (!pack) return fail("Failed to write manifest: " + pack.error());
  return write_manifest_in(*pack, manifest);
}

Status write_skill_commands(const shell::App& app, std::string_view pack_id,
                            const std::vector<records::SkillCommand>& commands) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto pack = open_pack(app, pack_id);
  if (!pack) return fail("Failed to write commands.json: " + pack.error());
  return write_commands_in(*pack, commands);
}

Result<records::SkillPackContent> read_skill_pack(const shell::App& app, std::string_view pack_id, PackParts parts) {
  if (auto s = check_skill_id(pack_id); !s) return std::move(s).take_error();
  auto root = open_packs_root(app);
  // Tested before sub() to tell an absent pack from one that is there but cannot be opened, such
  // as a link, which gets the manifest message below. A root that cannot be opened also answers
  // "not found".
  if (!root || !root->exists(pack_id)) return fail("Skill pack '" + std::string(pack_id) + "' not found");
  auto pack = root->sub(pack_id);
  if (!pack) return fail("Failed to read manifest for '" + std::string(pack_id) + "': " + pack.error());
  return read_pack_in(*pack, pack_id, parts);
}

Result<std::vector<records::SkillPackManifest>> list_skill_packs(const shell::App& app) {
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to read skill-packs dir: " + root.error());
  auto entries = root->list();
  if (!entries) return fail("Failed to read skill-packs dir: " + entries.error());
  std::vector<records::SkillPackManifest> out;
  for (const auto& e : *entries) {
    // Hidden folders are imports being built; links are not followed.
    if (e.kind != Folder::Kind::Directory || e.name.starts_with('.')) continue;
    // The entry may have changed since the listing; sub() refuses it if it is now a link or a
    // file.
    auto pack = root->sub(e.name);
    // A folder that holds no manifest is no pack; one that cannot be read, or whose manifest
    // cannot, is left out with a line that says which and why.
    const auto left_out = [&](const std::string& why) {
      logger("skills")->warn("[skills] Skill pack {} left out of the list: {}",
                             (skill_packs_dir(app) / e.name / "manifest.json").string(), why);
    };
    if (!pack) {
      left_out(pack.error());
      continue;
    }
    if (!pack->exists("manifest.json")) continue;
    auto manifest = read_manifest_in(*pack, e.name);
    if (!manifest) {
      left_out(manifest.error());
      continue;
    }
    // Set only in the answered copy; the manifest on disk is not rewritten.
    manifest->category = skill_pack_category(*manifest);
    out.push_back(std::move(*manifest));
  }
  // Bytes are compared, so "Zed" (0x5A) comes before "alpha" (0x61). Packs with equal names keep
  // the order of the directory listing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace orlo::skills
