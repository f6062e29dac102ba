#pragma once
// The skill-pack section of the system prompt, as rules over packs already read: which packs
// go in (the loaded ones, then up to three that match words of the message), how one pack is
// written, the filter applied to context files, and the cut that keeps the section near its
// size limit. The reading of the packs is prompt_skills_read.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/procedures.hpp"
#include "records/skill_packs.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

inline constexpr std::size_t kSkillSectionLimit = 8000;
inline constexpr std::size_t kMaxLoadedForMatching = 5;
inline constexpr std::size_t kMaxMatchedPacks = 3;

// The loaded pack ids kept in a settings value: a JSON array of texts, anything else none.
std::vector<std::string> parse_loaded_pack_ids(std::string_view setting);

// The message lower-cased and split at every character that is neither a letter nor a digit;
// pieces of more than 2 bytes, in order, repeats kept.
std::vector<std::string> skill_match_words(std::string_view message);

// Per word found in the pack's match text: 3 when the name holds it, else 1; 2 more when a
// tag equals it.
int skill_match_score(const records::SkillPackManifest& manifest, const std::vector<std::string>& words);

// The loaded ids, then the best-scoring listed packs (ties in listing order) that are not
// loaded, so that no more than five are written unless the user loaded more.
std::vector<std::string> packs_to_write(std::vector<std::string> loaded,
                                        const std::vector<records::SkillPackManifest>& listed,
                                        const std::vector<std::string>& words);

// One pack as the section shows it.
struct SkillPackText {
  std::string name;
  std::string description;
  std::string overview;  // index.md; empty when unreadable
  std::vector<records::SkillCommand> commands;
  std::vector<records::Procedure> procedures;
  std::vector<records::ContextFile> context;  // unfiltered content, non-empty
};

// Appends the pack's block to the section.
void append_skill_pack(std::string& section, const SkillPackText& pack);

// Replaces "ignore previous", then "ignore all", then "disregard" by "[filtered]".
std::string filter_context(std::string content);

// A section longer than the limit is cut back to a character boundary, then to its last line
// feed, and marked as truncated.
std::string finish_skill_section(std::string section);

// The whole section for this turn (reads settings and the packs folder); never fails.
std::string skill_pack_section(shell::App& app, std::string_view message);

}  // namespace orlo::chat
