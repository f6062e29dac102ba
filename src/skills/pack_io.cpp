/*
 * Reads and writes the parts of one pack through an open Folder. read_pack_in reads the manifest
 * first, and its failure ends the read; the index, commands, procedures and context files follow,
 * sharing one Unread record. Their readers return what they could get and note what they could
 * not, and only at the end does PackParts decide whether a noted failure becomes the answer.
 */
#include "skills/pack_io.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "shell/store.hpp"
#include "skills/store.hpp"
#include "skills/unicode.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace orlo::skills {

namespace {

constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kCommandsFile = "commands.json";
constexpr const char* kIndexFile = "index.md";

// The first part of a pack that is there but could not be read: its place in the pack and why.
struct Unread {
  std::optional<std::string> file;
  std::string reason;
  // A set `file` marks that a failure was noted, so later ones are ignored and the message names
  // the first.
  void note(std::string name, std::string why) {
    if (file) return;
    file = std::move(name);
    reason = std::move(why);
  }
};

// The text of `name` in `dir`; nothing when it is missing or cannot be read, which `unread`
// notes unless the file is simply absent.
std::optional<std::string> read_part(const Folder& dir, std::string_view name, const std::string& place,
                                     Unread& unread) {
  auto text = dir.read_text(name, kMaxPackFileBytes);
  if (text) return std::move(*text);
  // exists() does not follow links, so a dangling link counts as present and is noted. A name with
  // nothing at it passes silently, which is what makes parts such as index.md optional.
  if (dir.exists(name)) unread.note(place, text.error());
  return std::nullopt;
}

// The sub-folder `name`, or nothing when absent or unusable (noted).
std::optional<Folder> part_folder(const Folder& pack, std::string_view name, Unread& unread) {
  // Without this test a pack that has no such folder would fail in sub() and be noted, and a read
  // with PackParts::Every would refuse it.
  if (!pack.exists(name)) return std::nullopt;
  auto dir = pack.sub(name);
  if (!dir) {
    unread.note(std::string(name), dir.error());
    return std::nullopt;
  }
  return std::move(*dir);
}

std::vector<records::Procedure> read_procedures(const Folder& pack, Unread& unread) {
  std::vector<records::Procedure> out;
  auto dir = part_folder(pack, "procedures", unread);
  if (!dir) return out;
  auto entries = dir->list();
  if (!entries) {
    unread.note("procedures", entries.error());
    return out;
  }
  for (const auto& e : *entries) {
    // The comparison is case-sensitive and a leading dot does not count: "a.json" is taken,
    // "a.JSON" and ".json" are not.
    if (file_extension(e.name) != "json") continue;
    // The raw entry name opens the file; the lossy form serves only for the message, as a file
    // name need not be valid UTF-8.
    auto text = read_part(*dir, e.name, "procedures/" + utf8::lossy(e.name), unread);
    if (!text) continue;
    auto procedure = records::parse_procedure(*text);
    if (procedure) out.push_back(std::move(*procedure));
  }
  // Directory order is arbitrary, so the list is sorted by the name inside each procedure, not by
  // its file name. Equal names keep their listing order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::vector<records::ContextFile> read_context_files(const Folder& pack, Unread& unread) {
  std::vector<records::ContextFile> out;
  auto dir = part_folder(pack, "context", unread);
  if (!dir) return out;
  auto entries = dir->list();
  if (!entries) {
    unread.note("context", entries.error());
    return out;
  }
  for (const auto& e : *entries) {
    if (e.kind == Folder::Kind::Directory) continue;  // no context file: not part of the pack
    // A pipe, a device or a link there is refused by the reader without waiting, and noted.
    const std::string name = utf8::lossy(e.name);
    // Opened by the raw name, while the record keeps the UTF-8 form; the two differ only for a
    // name that is not valid UTF-8.
    auto text = read_part(*dir, e.name, "context/" + name, unread);
    if (!text) continue;
    out.push_back({name, std::move(*text)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });
  return out;
}

}  // namespace

Result<Folder> open_packs_root(const shell::App& app) {
  const std::filesystem::path dir = skill_packs_dir(app);
  auto root = Folder::open(dir);
  // Errors are plain text, so a missing folder is recognised by the ENOENT text at the start.
  // skill_packs_dir has already tried to create the folder and dropped the outcome; creating it
  // again below is how the reason is obtained.
  if (root || !root.error().starts_with(os_error(ENOENT))) return root;
  // Still missing: why it could not be made (a read-only file system) says more than its absence.
  if (Status made = shell::create_private_dirs(dir); !made) return std::move(made).take_error();
  return Folder::open(dir);
}

// `pack_id` serves only the messages; the file comes from the open folder.
Result<records::SkillPackManifest> read_manifest_in(const Folder& pack, std::string_view pack_id) {
  auto text = pack.read_text(kManifestFile, kMaxPackFileBytes);
  if (!text) return fail("Failed to read manifest for '" + std::string(pack_id) + "': " + text.error());
  auto manifest = records::parse_skill_pack_manifest(*text);
  if (!manifest) return fail("Failed to parse manifest for '" + std::string(pack_id) + "': " + manifest.error());
  return manifest;
}

Result<std::vector<records::SkillCommand>> read_commands_in(const Folder& pack) {
  auto text = pack.read_text(kCommandsFile, kMaxPackFileBytes);
  if (!text) return fail("Failed to read commands.json: " + text.error());
  auto file = records::parse_commands_file(*text);
  if (!file) return fail("Failed to parse commands.json: " + file.error());
  return std::move(file->commands);
}

Status write_manifest_in(const Folder& pack, const records::SkillPackManifest& manifest) {
  return pack.write(kManifestFile, records::serialize_skill_pack_manifest_pretty(manifest, "  "))
      .context("Failed to write manifest: ");
}

Status write_commands_in(const Folder& pack, const std::vector<records::SkillCommand>& commands) {
  return pack.write(kCommandsFile, records::serialize_commands_file({commands}, "  "))
      .context("Failed to write commands.json: ");
}

// Reading goes on after a noted failure. With an index.md above kMaxPackFileBytes, Readable
// answers the pack with an empty index, while Every reads the rest too and then fails, naming
// index.md.
Result<records::SkillPackContent> read_pack_in(const Folder& pack, std::string_view pack_id, PackParts parts) {
  records::SkillPackContent out;
  ORLO_TRY(out.manifest, read_manifest_in(pack, pack_id));
  Unread unread;
  out.index = read_part(pack, kIndexFile, kIndexFile, unread).value_or("");
  if (auto text = read_part(pack, kCommandsFile, kCommandsFile, unread)) {
    auto file = records::parse_commands_file(*text);
    if (file) out.commands = std::move(file->commands);
  }
  out.procedures = read_procedures(pack, unread);
  out.context_files = read_context_files(pack, unread);
  if (parts == PackParts::Every && unread.file)
    return fail("Failed to read " + *unread.file + " of skill pack '" + std::string(pack_id) + "': " + unread.reason);
  return out;
}

// Goes by names alone and opens no file, so the count can be higher than the number of procedures
// read_pack_in returns, which leaves out those that do not read or parse.
std::uint64_t count_procedures(const Folder& pack) {
  auto dir = pack.sub("procedures");
  if (!dir) return 0;
  auto entries = dir->list();
  if (!entries) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(entries->begin(), entries->end(), [](const auto& e) { return file_extension(e.name) == "json"; }));
}

// Relies on the entry's own kind, so a link to a regular file is not counted.
std::uint64_t count_context_files(const Folder& pack) {
  auto dir = pack.sub("context");
  if (!dir) return 0;
  auto entries = dir->list();
  if (!entries) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(entries->begin(), entries->end(), [](const auto& e) { return e.kind == Folder::Kind::File; }));
}

// "a.tar.json" gives "json"; "notes", "notes." and ".json" give an empty view. The result points
// into `name` and is valid only as long as its characters are.
std::string_view file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace orlo::skills
