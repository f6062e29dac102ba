// Creating a pack and changing it in place, file by file.
#include "shell/app.hpp"
#include "skills/pack_io.hpp"
#include "skills/store.hpp"
#include "skills/unicode.hpp"
#include "skills/validation.hpp"
#include "util/timestamp.hpp"
#include "util/unicode.hpp"

namespace orlo::skills {

namespace {

// The pack id of a new pack: the lower-cased name with every run of characters that are not
// letters or digits turned into one "-", without "-" at either end.
std::string slug_of(std::string_view name) {
  // "C++ & Rust!" becomes "c-rust": the first "+" adds a "-", the characters up to "r" add nothing
  // more, and the "-" from "!" is trimmed at the end.
  std::string out;
  for_each_char(to_lower_full(name), [&](char32_t c, std::string_view bytes) {
    if (unicode::is_letter_or_digit(c)) {
      // The character's own bytes are kept, so letters outside ASCII stay in the id: "Élan" gives
      // "élan".
      out.append(bytes);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  });
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Empty when the name holds no letter or digit; the caller has to check for that.
  return out;
}

// Reads the manifest, lets `change` update it with the time of the change, writes it back.
template <class Change>
Status touch_manifest(const Folder& pack, std::string_view pack_id, Change change) {
  // Callers write their own file before this runs. If the manifest cannot be read or written, that
  // file stays changed and the caller returns the error.
  ORLO_TRY(auto manifest, read_manifest_in(pack, pack_id));
  change(manifest);
  // Set after the change has run, so `change` cannot leave an older time behind.
  manifest.updated_at = utc_now_rfc3339();
  return write_manifest_in(pack, manifest);
}

}  // namespace

// Creates the folder, its two subfolders, the manifest, an empty command list and a first index.
// The checks on name, id and description run before the packs folder is opened, so a refused
// request leaves nothing on disk.
Result<records::SkillPackManifest> create_skill_pack(const shell::App& app, const std::string& name,
                                                     const std::string& description,
                                                     const std::vector<std::string>& tags) {
  std::string id = slug_of(name);
  // A name such as "+++" leaves no id to call the folder by.
  if (id.empty()) return fail("Name produces an empty slug");
  if (auto s = check_pack_name(name); !s) return std::move(s).take_error();
  // size() counts bytes, so a name in letters that take several bytes each reaches the limit with
  // fewer letters.
  if (id.size() > kMaxIdBytes)
    return fail("Pack name gives an id longer than " + std::to_string(kMaxIdBytes) + " characters");
  if (auto s = check_pack_description(description); !s) return std::move(s).take_error();
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to create pack dir: " + root.error());
  // Different names can share an id: "My Pack" and "my-pack" both give "my-pack". The second is
  // refused, so it cannot write over the first.
  if (root->exists(id)) return fail("Skill pack '" + id + "' already exists");
  if (auto s = root->make_sub(id); !s) return std::move(s).context("Failed to create pack dir: ").take_error();
  auto pack = root->sub(id);
  if (!pack) return fail("Failed to create pack dir: " + pack.error());
  if (auto s = pack->make_sub("procedures"); !s)
    return std::move(s).context("Failed to create procedures dir: ").take_error();
  if (auto s = pack->make_sub("context"); !s)
    return std::move(s).context("Failed to create context dir: ").take_error();

  records::SkillPackManifest manifest;
  manifest.id = id;
  manifest.name = name;
  manifest.description = description;
  manifest.version = "1.0.0";
  manifest.tags = tags;
  manifest.created_at = utc_now_rfc3339();
  // Copied rather than read from the clock again, so a new pack has two equal times.
  manifest.updated_at = manifest.created_at;
  if (auto s = write_manifest_in(*pack, manifest); !s) return std::move(s).take_error();
  // add_skill_command reads the stored list before appending, and this gives it an empty one to
  // start from.
  if (auto s = write_commands_in(*pack, {}); !s) return std::move(s).take_error();
  if (auto s = pack->write("index.md", "# " + name + "\n\n" + description + "\n"); !s)
    return std::move(s).context("Failed to write index.md: ").take_error();
  return manifest;
}

Status add_skill_context(const shell::App& app, std::string_view pack_id, const std::string& filename,
                         const std::string& content) {
  // The checks on id, file name and size come before sub_or_create, so a refused request creates
  // no folder.
  if (auto s = check_skill_id(pack_id); !s) return s;
  if (auto s = check_context_name(filename); !s) return s;
  if (auto s = check_context_file_size(filename, content); !s) return s;
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to write context file: " + root.error());
  // The folders are made when missing; a failure shows in the write.
  auto pack = root->sub_or_create(pack_id);
  if (!pack) return fail("Failed to write context file: " + pack.error());
  auto context = pack->sub_or_create("context");
  if (!context) return fail("Failed to write context file: " + context.error());
  // Only a new name adds to the count. With 4 files present, a fifth name is checked as 5, while
  // replacing one of the 4 skips the check and works even at the limit.
  if (!context->exists(filename))
    if (auto s = check_context_file_count(count_context_files(*pack) + 1); !s) return s;
  if (auto s = context->write(filename, content); !s) return std::move(s).context("Failed to write context file: ");
  // Counted from the folder after the write rather than raised by one, so replacing a file leaves
  // the number right.
  return touch_manifest(*pack, pack_id, [&](auto& m) { m.context_file_count = count_context_files(*pack); });
}

Status add_skill_procedure(const shell::App& app, std::string_view pack_id, const std::string& procedure_json) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto procedure = records::parse_procedure(procedure_json);
  if (!procedure) return fail("Invalid procedure JSON: " + procedure.error());
  // The procedure's id becomes its file name, "deploy" giving "deploy.json", so it has to pass the
  // same check as a pack id.
  if (auto s = check_skill_id(procedure->id); !s) return s;
  if (auto s = check_procedure(*procedure); !s) return s;
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to write procedure: " + root.error());
  auto pack = root->sub_or_create(pack_id);
  if (!pack) return fail("Failed to write procedure: " + pack.error());
  auto procedures = pack->sub_or_create("procedures");
  if (!procedures) return fail("Failed to write procedure: " + procedures.error());
  // A procedure whose id is already stored replaces the earlier file, so only a new id is held
  // against the limit.
  if (!procedures->exists(procedure->id + ".json"))
    if (auto s = check_procedure_count(count_procedures(*pack) + 1); !s) return s;
  if (auto s = procedures->write(procedure->id + ".json", records::serialize_procedure(*procedure, "  ")); !s)
    return std::move(s).context("Failed to write procedure: ");
  return touch_manifest(*pack, pack_id, [&](auto& m) { m.procedure_count = count_procedures(*pack); });
}

Status add_skill_command(const shell::App& app, std::string_view pack_id, const std::string& trigger,
                         const std::string& procedure_id, const std::string& description) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to read commands.json: " + root.error());
  // Unlike the context and procedure functions, this uses sub() and does not create a missing pack
  // folder.
  auto pack = root->sub(pack_id);
  if (!pack) return fail("Failed to read commands.json: " + pack.error());
  ORLO_TRY(auto commands, read_commands_in(*pack));
  // Appended without a search for the trigger, so adding the same one twice puts two entries in
  // the list. The whole list is then written back.
  commands.push_back({trigger, procedure_id, description});
  if (auto s = write_commands_in(*pack, commands); !s) return s;
  // The empty change still matters: touch_manifest sets updated_at, and no count needs changing
  // here.
  return touch_manifest(*pack, pack_id, [](auto&) {});
}

Status update_skill_index(const shell::App& app, std::string_view pack_id, const std::string& content) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto root = open_packs_root(app);
  // A packs folder that cannot be opened is also reported as the pack not being found.
  if (!root || !root->exists(pack_id)) return fail("Skill pack '" + std::string(pack_id) + "' not found");
  auto pack = root->sub(pack_id);
  if (!pack) return fail("Failed to write index.md: " + pack.error());
  // Checked before the write, so an index that is too large leaves the stored one as it was.
  if (auto s = check_index_size(content); !s) return s;
  if (auto s = pack->write("index.md", content); !s) return std::move(s).context("Failed to write index.md: ");
  return touch_manifest(*pack, pack_id, [](auto&) {});
}

Status delete_skill_pack(const shell::App& app, std::string_view pack_id) {
  if (auto s = check_skill_id(pack_id); !s) return s;
  auto root = open_packs_root(app);
  if (!root) return fail("Failed to delete skill pack '" + std::string(pack_id) + "': " + root.error());
  // A missing pack counts as deleted, so a repeated delete succeeds.
  if (!root->exists(pack_id)) return {};
  if (auto s = root->remove_tree(pack_id); !s)
    return fail("Failed to delete skill pack '" + std::string(pack_id) + "': " + s.error());
  return {};
}

}  // namespace orlo::skills
