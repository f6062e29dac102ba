/*
 * Chooses skill packs to suit the user's message and writes them as prompt text. skill_match_words
 * cuts the message into words, and packs_to_write scores the packs not yet loaded against them and
 * adds the best after the loaded ones. append_skill_pack adds one pack to a growing section, and
 * finish_skill_section caps the joined text by cutting from its end, so what was appended last is
 * lost first.
 */
#include "chat/prompt_skills.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/unicode.hpp"
#include "util/json_parse.hpp"

namespace orlo::chat {

namespace {

constexpr std::size_t kShortestWord = 3;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that holds the searched text is
  // not found again. The searched text must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::vector<std::string> parse_loaded_pack_ids(std::string_view setting) {
  auto value = parse_json_or_discarded(setting);
  if (!value.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& e : value) {
    // One entry that is not a text voids the whole list, ids already gathered included.
    if (!e.is_string()) return {};
    ids.push_back(e.get<std::string>());
  }
  return ids;
}

std::vector<std::string> skill_match_words(std::string_view message) {
  std::vector<std::string> words = unicode::split_letters_and_digits(unicode::to_lower(message));
  // The length is in bytes: "to" is dropped, while a word of two Cyrillic letters takes four bytes
  // in UTF-8 and stays.
  std::erase_if(words, [](const std::string& w) { return w.size() < kShortestWord; });
  return words;
}

int skill_match_score(const records::SkillPackManifest& manifest, const std::vector<std::string>& words) {
  const std::string name = unicode::to_lower(manifest.name);
  std::vector<std::string> tags;
  for (const std::string& t : manifest.tags) tags.push_back(unicode::to_lower(t));
  std::string spaced_id = manifest.id;
  std::replace(spaced_id.begin(), spaced_id.end(), '-', ' ');
  std::string tag_text;
  for (std::size_t i = 0; i < tags.size(); ++i) tag_text += (i ? " " : "") + tags[i];
  const std::string match =
      fmt::format("{} {} {} {}", name, unicode::to_lower(manifest.description), tag_text, spaced_id);

  int score = 0;
  for (const std::string& w : words) {
    if (!contains(match, w)) continue;
    // Words match as substrings, but the 2 extra points need a whole tag. For a pack named
    // "Invoice Helper" and tagged "billing", the words "invoice" and "billing" score 3 and 1 + 2,
    // so 6 in all.
    score += contains(name, w) ? 3 : 1;
    if (std::find(tags.begin(), tags.end(), w) != tags.end()) score += 2;
  }
  return score;
}

std::vector<std::string> packs_to_write(std::vector<std::string> loaded,
                                        const std::vector<records::SkillPackManifest>& listed,
                                        const std::vector<std::string>& words) {
  const std::size_t n = loaded.size();
  // Loaded packs are kept whatever their number; matching only fills the room left. This test also
  // keeps the unsigned subtraction below from wrapping around.
  if (n >= kMaxLoadedForMatching || words.empty()) return loaded;
  struct Candidate {
    std::string id;
    int score;
  };
  std::vector<Candidate> candidates;
  for (const auto& m : listed) {
    if (std::find(loaded.begin(), loaded.end(), m.id) != loaded.end()) continue;
    if (int score = skill_match_score(m, words); score > 0) candidates.push_back({m.id, score});
  }
  // A stable sort keeps packs of equal score in their listed order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  const std::size_t take = std::min({kMaxMatchedPacks, kMaxLoadedForMatching - n, candidates.size()});
  for (std::size_t i = 0; i < take; ++i) loaded.push_back(std::move(candidates[i].id));
  return loaded;
}

std::string filter_context(std::string content) {
  replace_all(content, "ignore previous", "[filtered]");
  replace_all(content, "ignore all", "[filtered]");
  replace_all(content, "disregard", "[filtered]");
  return content;
}

void append_skill_pack(std::string& out, const SkillPackText& pack) {
  out += fmt::format("\n## Skill Pack: {}\n", pack.name);
  if (!pack.description.empty()) out += fmt::format("{}\n", pack.description);
  if (!pack.overview.empty()) out += fmt::format("\n### Overview\n{}\n", pack.overview);
  if (!pack.commands.empty()) out += "\n### Commands\n";
  for (const auto& c : pack.commands)
    out += fmt::format("- `{}` — {} (procedure: {})\n", c.trigger, c.description, c.procedure_id);
  if (!pack.procedures.empty()) out += "\n### Procedures\n";
  for (const auto& p : pack.procedures)
    out += fmt::format("- **{}**: {} ({} steps, trigger: `{}`)\n", p.name, p.description, p.steps.size(), p.trigger);
  for (const auto& c : pack.context)
    out +=
        fmt::format("\n### Context: {}\n<context-file>\n{}\n</context-file>\n", c.filename, filter_context(c.content));
}

std::string finish_skill_section(std::string section) {
  if (section.size() <= kSkillSectionLimit) return section;
  // The cut first moves back to a whole UTF-8 character, then to the last line break, so that no
  // half line remains. The marker comes on top of the limit.
  section.resize(unicode::floor_char_boundary(section, kSkillSectionLimit));
  if (auto nl = section.rfind('\n'); nl != std::string::npos) section.resize(nl);
  section += "\n\n[Skill context truncated]\n";
  return section;
}

}  // namespace orlo::chat
