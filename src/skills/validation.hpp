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
