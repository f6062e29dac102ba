#pragma once
// The files of one pack folder, read and written through an open `Folder` (so nothing is
// reached through a link). The store, the editing operations and the imports share these.
#include <string>
#include <string_view>
#include <vector>

#include "records/skill_packs.hpp"
#include "skills/folder.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::skills {

// The `skill-packs` folder of the application, made when missing.
Result<Folder> open_packs_root(const shell::App& app);

Result<records::SkillPackManifest> read_manifest_in(const Folder& pack, std::string_view pack_id);
Result<std::vector<records::SkillCommand>> read_commands_in(const Folder& pack);
Status write_manifest_in(const Folder& pack, const records::SkillPackManifest& manifest);
Status write_commands_in(const Folder& pack, const std::vector<records::SkillCommand>& commands);
// Which parts a reading of a whole pack needs: those that can be read (what the page shows),
// or every part there, so that an export never leaves one out unsaid.
enum class PackParts { Readable, Every };

// The whole pack of an open folder (see `read_skill_pack`). `Every`: a part that is there but
// cannot be read (a pipe, too large, not UTF-8, unreadable) fails, naming it: "Failed to read
// context/notes.md of skill pack 'p': it is a named pipe, not a regular file".
Result<records::SkillPackContent> read_pack_in(const Folder& pack, std::string_view pack_id,
                                               PackParts parts = PackParts::Readable);

// Entries of `procedures` whose extension is "json"; regular files of `context`. 0 when the
// folder cannot be listed.
std::uint64_t count_procedures(const Folder& pack);
std::uint64_t count_context_files(const Folder& pack);

// The extension of a file name: after its last ".", a leading "." not counting.
std::string_view file_extension(std::string_view name);

}  // namespace orlo::skills
