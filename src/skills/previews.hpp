#pragma once
// Previews held until their import: the packs a review showed, kept in memory so that the
// import installs exactly what the user reviewed, never a second read of a file or folder
// that may have changed since. Only the newest few are kept.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/skill_packs.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::skills {

inline constexpr std::size_t kMaxHeldPreviews = 4;

struct HeldPreview {
  std::filesystem::path source;  // the file or folder the packs were read from
  bool folder = false;
  std::vector<records::SkillPackContent> packs;
};

// Keeps `preview` and answers its id; the oldest held preview goes when more than
// kMaxHeldPreviews are held.
std::string hold_preview(shell::App& app, HeldPreview preview);
// Removes and answers the preview `id`, or nothing when it is not (or no longer) held.
std::optional<HeldPreview> take_preview(shell::App& app, const std::string& id);

// Reads every pack folder directly inside `dir_path` as the folder import would install it
// (real folders only, a manifest with a usable id, within the limits); a folder that fails
// is logged and left out.
Result<std::vector<records::SkillPackContent>> preview_skill_directory(const shell::App& app,
                                                                       const std::filesystem::path& dir_path);

// Installs packs that were previewed, each as the pack folder of its cleaned id; answers the
// installed manifests. With `skip_failures` a pack that fails is logged and skipped,
// otherwise its error is the answer.
Result<std::vector<records::SkillPackManifest>> install_previewed(const shell::App& app,
                                                                  std::vector<records::SkillPackContent> packs,
                                                                  bool skip_failures);

}  // namespace orlo::skills
