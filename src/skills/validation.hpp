#pragma once
// The checks of a whole pack that arrives from outside, and the cleaning of the ids and file
// names that decide where its files are written.
#include <cstddef>
#include <string>
#include <string_view>

#include "records/skill_packs.hpp"
#include "util/result.hpp"

namespace orlo::skills {

// Limits of a pack from outside, in bytes of UTF-8 text or numbers of list elements.
inline constexpr std::size_t kMaxNameBytes = 100;
inline constexpr std::size_t kMaxDescriptionBytes = 500;
inline constexpr std::size_t kMaxIndexBytes = 10000;
inline constexpr std::size_t kMaxProcedures = 50;
inline constexpr std::size_t kMaxContextFiles = 20;
inline constexpr std::size_t kMaxSteps = 20;
inline constexpr std::size_t kMaxContextBytes = 50000;
inline constexpr std::size_t kMaxIdBytes = 64;
inline constexpr std::size_t kMaxFilenameBytes = 100;

// The bounds of each part of a pack, the same for a pack imported and one made or changed in
// place (so that whatever is exported imports), each with its message: "Pack name must be 1-100
// characters", "Pack description too long (max 500 chars)", "Index too large (max 10000
// chars)", "Too many procedures (max 50)" and "Too many context files (max 20)" for `count` of
// them, "Procedure '{id}' has too many steps (max 20)" (after its id's own check), "Context file
// '{name}' too large (max 50000 chars)".
Status check_pack_name(std::string_view name);
Status check_pack_description(std::string_view description);
Status check_index_size(std::string_view index);
Status check_procedure_count(std::size_t count);
Status check_procedure(const records::Procedure& procedure);
Status check_context_file_count(std::size_t count);
Status check_context_file_size(std::string_view filename, std::string_view content);

// The first limit the pack breaks, as its message; success when it keeps them all.
Status validate_skill_pack(const records::SkillPackContent& pack);

// The letters, digits, "-" and "_" of `raw`, when that is 1 to 64 bytes; otherwise
// "Invalid ID: '{raw}'".
Result<std::string> sanitize_skill_id(std::string_view raw);

// `raw` without backslashes, "/", "..", leading dots and surrounding white space, when that
// leaves 1 to 100 bytes; "Invalid filename" (also for any control character) or
// "Filename too long" otherwise.
Result<std::string> sanitize_context_filename(std::string_view raw);

}  // namespace orlo::skills
