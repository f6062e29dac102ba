#include "skills/exchange.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "shell/store.hpp"
#include "skills/folder.hpp"
#include "skills/pack_io.hpp"
#include "skills/previews.hpp"
#include "skills/store.hpp"
#include "skills/validation.hpp"
#include "util/files.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/replace_file.hpp"

namespace orlo::skills {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log() { return logger("skills"); }

// Fills the hidden folder of an import; its error is the import's error.
using Fill = std::function<Status(const Folder& staging)>;

// Builds a pack with `fill` in a hidden folder beside `id` and puts it in place of `id`. On
// failure the hidden folder is removed and whatever was at `id` stays. The hidden folder is
// noted until its name is gone, so that a kill leaves the next start the name to remove.
Status install_pack(const Folder& root, const std::string& id, const Fill& fill) {
  std::string note;
  ORLO_TRY(auto staging_name, root.make_building_sub(&note).context("Failed to create pack dir: "));
  // Removes what is under the hidden name; the note stays where that fails.
  auto remove_staging = [&](std::string_view what, std::string_view which) {
    if (auto r = root.remove_tree(staging_name); !r)
      log()->warn("Could not remove the {} {}: {}", what, which, r.error());
    else
      drop_pending_note(note);
  };
  auto discard = [&](Status s) {
    remove_staging("unfinished import", staging_name);
    return s;
  };
  auto staging = root.sub(staging_name);
  if (!staging) return discard(fail("Failed to create pack dir: " + staging.error()));
  if (auto s = fill(*staging); !s) return discard(std::move(s));
  bool replacing = root.exists(id);
  auto swapped = root.swap_in(staging_name, id);
  if (!swapped)
    return discard(
        fail((replacing ? "Failed to remove existing pack: " : "Failed to create pack dir: ") + swapped.error()));
  if (*swapped)
    remove_staging("replaced pack", id);  // the earlier pack now sits in the hidden folder
  else
    drop_pending_note(note);
  return {};
}

// Copies the regular files and folders of `src` into `dst`; links and other kinds are not
// copied. The first error ends the copy.
Status copy_dir_recursive(const Folder& src, const Folder& dst, int depth_left) {
  ORLO_TRY(auto entries, src.list());
  for (const auto& e : entries) {
    if (e.kind == Folder::Kind::Directory) {
      if (depth_left == 0) return fail("folders nested deeper than " + std::to_string(kMaxCopyDepth) + " levels");
      ORLO_TRY(auto from, src.sub(e.name));
      if (auto s = dst.make_sub(e.name); !s) return s;
      ORLO_TRY(auto to, dst.sub(e.name));
      if (auto s = copy_dir_recursive(from, to, depth_left - 1); !s) return s;
    } else if (e.kind == Folder::Kind::File) {
      ORLO_TRY(auto bytes, src.read_bytes(e.name, kMaxPackFileBytes));
      if (auto s = dst.write(e.name, bytes); !s) return s;
    }
  }
  return {};
}

// Reads and parses an exchange file; `read_error` is the start of a read failure. A failure
// to read or parse names the file; only a file that is not there "does not exist" (a loop of
// links or a folder that may not be entered is said as such).
Result<records::SkillPackContent> read_exchange_file(const fs::path& path, const std::string& read_error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail("File does not exist");
    return fail(read_error + path.string() + ": " + os_error(errno));
  }
  auto text = read_text_file(path, kMaxExchangeFileBytes);
  if (!text) return fail(read_error + path.string() + ": " + text.error());
  auto pack = records::parse_skill_pack_content(*text);
  if (!pack) return fail("Invalid .orlopack file: " + path.string() + ": " + pack.error());
  if (auto s = validate_skill_pack(*pack); !s) return std::move(s).take_error();
  return pack;
}

// Writes a whole pack into an empty folder.
Status write_pack(const Folder& pack, const records::SkillPackContent& content) {
  if (auto s = pack.make_sub("procedures"); !s) return std::move(s).context("Failed to create procedures dir: ");
  if (auto s = pack.make_sub("context"); !s) return std::move(s).context("Failed to create context dir: ");
  if (auto s = write_manifest_in(pack, content.manifest); !s) return s;
  if (auto s = pack.write("index.md", content.index); !s) return std::move(s).context("Failed to write index.md: ");
  if (auto s = write_commands_in(pack, content.commands); !s) return s;
  auto procedures = pack.sub("procedures");
  if (!procedures) return fail("Failed to write procedure: " + procedures.error());
  for (const auto& p : content.procedures) {
    ORLO_TRY(auto id, sanitize_skill_id(p.id));
    if (auto s = procedures->write(id + ".json", records::serialize_procedure(p, "  ")); !s)
      return std::move(s).context("Failed to write procedure: ");
  }
  auto context = pack.sub("context");
  if (!context) return fail("Failed to write context file: " + context.error());
  for (const auto& f : content.context_files) {
    ORLO_TRY(auto name, sanitize_context_filename(f.filename));
    if (auto s = context->write(name, f.content); !s) return std::move(s).context("Failed to write context file: ");
  }
  return {};
}

// Whether one of the two folders lies inside the other (or they are the same).
bool overlaps(const fs::path& a, const fs::path& b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return ia == a.end() || ib == b.end();
}

// The cleaned id named by `manifest.json` of a candidate folder, or nothing.
std::optional<std::string> candidate_id(const Folder& folder) {
  auto text = folder.read_text("manifest.json", kMaxPackFileBytes);
  if (!text) return std::nullopt;
  auto value = parse_json_or_discarded(*text);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  auto cleaned = sanitize_skill_id(id->get_ref<const std::string&>());
  if (!cleaned) return std::nullopt;
  return std::move(*cleaned);
}

}  // namespace

Result<std::string> export_skill_pack(const shell::App& app, std::string_view pack_id, const fs::path& dest_path) {
  ORLO_TRY(auto pack, read_skill_pack(app, pack_id, PackParts::Every));
  std::string text = records::serialize_skill_pack_content(pack, true);
  if (auto s = check_writable_destination(dest_path); !s) return fail("Failed to write .orlopack file: " + s.error());
  if (auto s = replace_file(dest_path, text, 0600); !s)
    return fail("Failed to write .orlopack file: " + s.error());
  return dest_path.string();
}

Result<records::SkillPackContent> preview_skill_pack(const fs::path& file_path) {
  return read_exchange_file(file_path, "Failed to read file: ");
}

Result<records::SkillPackManifest> import_skill_pack(const shell::App& app, const fs::path& file_path) {
  ORLO_TRY(auto pack, read_exchange_file(file_path, "Failed to read .orlopack file: "));
  return install_skill_pack_content(app, std::move(pack));
}

Result<records::SkillPackManifest> install_skill_pack_content(const shell::App& app, records::SkillPackContent pack) {
  ORLO_TRY(auto id, sanitize_skill_id(pack.manifest.id));
  // The folder bears the cleaned id, and so does the manifest, so that the pack can be
  // addressed by the id it lists with.
  pack.manifest.id = id;
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to create pack dir: " + root.error());
  if (auto s = install_pack(*root, id, [&](const Folder& staging) { return write_pack(staging, pack); }); !s)
    return std::move(s).take_error();
  return read_skill_manifest(app, id);
}

Result<std::vector<records::SkillPackManifest>> import_skill_directory(const shell::App& app,
                                                                       const fs::path& dir_path) {
  std::error_code ec;
  if (!fs::is_directory(dir_path, ec)) return fail("Path is not a directory");
  auto source = Folder::open(dir_path);
  if (!source) return fail("Failed to read directory: " + source.error());
  auto entries = source->list();
  if (!entries) return fail("Failed to read directory: " + entries.error());

  std::vector<records::SkillPackManifest> installed;
  auto root = open_packs_root(app);
  const fs::path packs_dir = fs::weakly_canonical(skill_packs_dir(app), ec);
  const fs::path chosen = fs::weakly_canonical(dir_path, ec);
  for (const auto& e : *entries) {
    // Links are not followed: only real folders are packs here.
    if (e.kind != Folder::Kind::Directory) continue;
    auto folder = source->sub(e.name);
    if (!folder) continue;
    auto id = candidate_id(*folder);
    if (!id) continue;
    if (!root) {
      log()->warn("Failed to import pack {}: {}", *id, root.error());
      continue;
    }
    if (overlaps(chosen / e.name, packs_dir)) {
      log()->warn("Failed to import pack {}: the folder is part of the skill-packs folder", *id);
      continue;
    }
    auto s = install_pack(*root, *id, [&](const Folder& staging) -> Status {
      if (auto c = copy_dir_recursive(*folder, staging, kMaxCopyDepth); !c) return c;
      // What was copied is what gets checked and installed.
      ORLO_TRY(auto pack, read_pack_in(staging, e.name));
      if (auto v = validate_skill_pack(pack); !v) return v;
      if (pack.manifest.id != *id) {
        pack.manifest.id = *id;
        return write_manifest_in(staging, pack.manifest);
      }
      return {};
    });
    if (!s) {
      log()->warn("Failed to import pack {}: {}", *id, s.error());
      continue;
    }
    if (auto manifest = read_skill_manifest(app, *id)) installed.push_back(std::move(*manifest));
  }
  log()->info("Imported {} skill packs from {}", installed.size(), dir_path.string());
  return installed;
}

Result<std::vector<records::SkillPackContent>> preview_skill_directory(const shell::App& app, const fs::path& dir_path) {
  std::error_code ec;
  if (!fs::is_directory(dir_path, ec)) return fail("Path is not a directory");
  auto source = Folder::open(dir_path);
  if (!source) return fail("Failed to read directory: " + source.error());
  auto entries = source->list();
  if (!entries) return fail("Failed to read directory: " + entries.error());
  const fs::path packs_dir = fs::weakly_canonical(skill_packs_dir(app), ec);
  const fs::path chosen = fs::weakly_canonical(dir_path, ec);
  std::vector<records::SkillPackContent> packs;
  for (const auto& e : *entries) {
    // Links are not followed: only real folders are packs here.
    if (e.kind != Folder::Kind::Directory) continue;
    auto folder = source->sub(e.name);
    if (!folder) continue;
    auto id = candidate_id(*folder);
    if (!id) continue;
    if (overlaps(chosen / e.name, packs_dir)) {
      log()->warn("Failed to preview pack {}: the folder is part of the skill-packs folder", *id);
      continue;
    }
    auto pack = read_pack_in(*folder, e.name);
    if (!pack) {
      log()->warn("Failed to preview pack {}: {}", *id, pack.error());
      continue;
    }
    if (auto v = validate_skill_pack(*pack); !v) {
      log()->warn("Failed to preview pack {}: {}", *id, v.error());
      continue;
    }
    pack->manifest.id = *id;
    packs.push_back(std::move(*pack));
  }
  return packs;
}

Result<std::vector<records::SkillPackManifest>> install_previewed(const shell::App& app,
                                                                  std::vector<records::SkillPackContent> packs,
                                                                  bool skip_failures) {
  std::vector<records::SkillPackManifest> installed;
  for (auto& pack : packs) {
    std::string id = pack.manifest.id;
    auto manifest = install_skill_pack_content(app, std::move(pack));
    if (!manifest) {
      if (!skip_failures) return std::move(manifest).take_error();
      log()->warn("Failed to import pack {}: {}", id, manifest.error());
      continue;
    }
    installed.push_back(std::move(*manifest));
  }
  return installed;
}

}  // namespace orlo::skills
