// Reading the skill packs for the system prompt: the loaded ids from the settings, the
// manifests of the packs folder for matching, and each written pack's files. Every failure
// leaves out only its own piece. Pack ids from the settings and every file read are kept
// inside the packs folder (symbolic links included).
#include <algorithm>
#include <filesystem>

#include "chat/prompt_skills.hpp"
#include "db/settings.hpp"
#include "records/procedures.hpp"
#include "shell/app.hpp"
#include "skills/store.hpp"
#include "util/log.hpp"
#include "util/read_file.hpp"
#include "util/utf8.hpp"

namespace orlo::chat {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> loaded_pack_ids(shell::App& app) {
  auto setting = db::get_setting(app, "pinned_skill_packs");
  if (!setting) setting = db::get_setting(app, "loaded_skill_packs");
  return parse_loaded_pack_ids(setting.value_or("[]"));
}

// A single folder name: no separators, not "." or "..".
bool plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Whether `p` exists and resolves (links followed) to a place inside `root` (already canonical).
bool resolves_inside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  auto [r, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return r == root.end() && real != root;
}

// The whole file as UTF-8 text; nothing when it cannot be read (logged, unless it is missing)
// or is not valid text.
std::optional<std::string> read_text(const fs::path& root, const fs::path& p) {
  if (!resolves_inside(root, p)) return std::nullopt;
  auto text = read_regular_file_if_present(p, skills::kMaxPackFileBytes);
  if (!text)
    logger("skills")->warn("skill pack file left out of the prompt: failed to read {}: {}", p.string(), text.error());
  if (!text || !*text || !utf8::valid(**text)) return std::nullopt;
  return std::move(**text);
}

// The manifests of the folders in the packs folder, in listing order.
std::vector<records::SkillPackManifest> listed_manifests(const shell::App& app, const fs::path& packs) {
  std::vector<records::SkillPackManifest> out;
  std::error_code ec;
  fs::directory_iterator it(packs, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_directory(ec)) continue;
    const std::string folder = it->path().filename().string();
    if (!resolves_inside(packs, it->path())) continue;
    if (auto m = skills::read_skill_manifest(app, folder)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<records::Procedure> read_procedures(const fs::path& packs, const fs::path& dir) {
  std::vector<records::Procedure> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    auto text = read_text(packs, it->path());
    if (!text) continue;
    if (auto p = records::parse_procedure(*text)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<records::ContextFile> read_context(const fs::path& packs, const fs::path& dir) {
  std::vector<records::ContextFile> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    auto text = read_text(packs, it->path());
    if (!text || text->empty()) continue;
    out.push_back({utf8::lossy(it->path().filename().string()), std::move(*text)});
  }
  return out;
}

// The pack as the section shows it; nothing when its folder or manifest is missing.
std::optional<SkillPackText> read_pack(const shell::App& app, const fs::path& packs, const std::string& id) {
  if (!plain_name(id)) return std::nullopt;
  const fs::path dir = skills::skill_pack_dir(app, id);
  if (!resolves_inside(packs, dir)) return std::nullopt;
  auto manifest = skills::read_skill_manifest(app, id);
  if (!manifest) return std::nullopt;
  SkillPackText pack;
  pack.name = std::move(manifest->name);
  pack.description = std::move(manifest->description);
  pack.overview = read_text(packs, dir / "index.md").value_or("");
  if (auto commands = skills::read_skill_commands(app, id)) pack.commands = std::move(*commands);
  pack.procedures = read_procedures(packs, dir / "procedures");
  pack.context = read_context(packs, dir / "context");
  return pack;
}

}  // namespace

std::string skill_pack_section(shell::App& app, std::string_view message) {
  std::vector<std::string> loaded = loaded_pack_ids(app);
  std::error_code ec;
  const fs::path packs_dir = skills::skill_packs_dir(app);
  const fs::path packs = packs_dir.empty() ? fs::path() : fs::canonical(packs_dir, ec);
  if (packs.empty() || ec) return {};

  const std::vector<std::string> words = skill_match_words(message);
  std::vector<records::SkillPackManifest> listed;
  if (loaded.size() < kMaxLoadedForMatching && !words.empty()) listed = listed_manifests(app, packs);
  const std::vector<std::string> ids = packs_to_write(std::move(loaded), listed, words);

  std::string section;
  for (const std::string& id : ids) {
    if (section.size() >= kSkillSectionLimit) break;
    if (auto pack = read_pack(app, packs, id)) append_skill_pack(section, *pack);
  }
  return finish_skill_section(std::move(section));
}

}  // namespace orlo::chat
