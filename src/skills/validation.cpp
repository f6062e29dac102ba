/*
 * Decides whether a skill pack may be taken in, and cleans ids and file names down to what can
 * stand in a path. The cleaners return a new string or an error, the checks only a status, and
 * none of them changes its caller's text. validate_skill_pack runs them in a fixed order and hands
 * back the first failure, so the counts are known to be within bounds before the loops over
 * procedures and context files start.
 */
#include "skills/validation.hpp"

#include "skills/unicode.hpp"
#include "util/unicode.hpp"

namespace orlo::skills {

namespace {

// One pass that never looks again at what it has joined, so removing "ab" from "aabb" leaves "ab".
// `what` must not be empty, or `i` would never advance.
std::string remove_all(std::string text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, what.size(), what) == 0) {
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and so less than
  // 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

Result<std::string> sanitize_skill_id(std::string_view raw) {
  std::string out;
  for_each_char(raw, [&](char32_t c, std::string_view bytes) {
    if (c == '-' || c == '_' || unicode::is_letter_or_digit(c)) out.append(bytes);
  });
  // The limit counts bytes: 33 letters of two bytes each make 66 and are refused.
  if (out.empty() || out.size() > kMaxIdBytes) return fail("Invalid ID: '" + std::string(raw) + "'");
  return out;
}

Result<std::string> sanitize_context_filename(std::string_view raw) {
  // A control character (NUL included) in a file name is refused rather than dropped: no
  // legitimate name holds one.
  if (has_control_character(raw)) return fail("Invalid filename");
  std::string name = remove_all(std::string(raw), "\\");
  name = remove_all(std::move(name), "/");
  // After the separators, since taking those out can join dots: "./." becomes ".." only then.
  name = remove_all(std::move(name), "..");
  name = std::string(unicode::trim_white_space(name));
  // With nothing but dots left, the search gives npos and the erase empties the name for the check
  // below.
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return fail("Invalid filename");
  if (name.size() > kMaxFilenameBytes) return fail("Filename too long");
  return name;
}

Status check_pack_name(std::string_view name) {
  if (unicode::trim_white_space(name).empty() || name.size() > kMaxNameBytes)
    return fail("Pack name must be 1-100 characters");
  return {};
}

Status check_pack_description(std::string_view description) {
  if (description.size() > kMaxDescriptionBytes) return fail("Pack description too long (max 500 chars)");
  return {};
}

Status check_index_size(std::string_view index) {
  if (index.size() > kMaxIndexBytes) return fail("Index too large (max " + std::to_string(kMaxIndexBytes) + " chars)");
  return {};
}

Status check_procedure_count(std::size_t count) {
  if (count > kMaxProcedures) return fail("Too many procedures (max " + std::to_string(kMaxProcedures) + ")");
  return {};
}

Status check_procedure(const records::Procedure& procedure) {
  // Only the verdict counts: the cleaned id is dropped, so "a/b" passes and the procedure keeps
  // its slash.
  if (auto id = sanitize_skill_id(procedure.id); !id) return std::move(id).take_error();
  if (procedure.steps.size() > kMaxSteps)
    return fail("Procedure '" + procedure.id + "' has too many steps (max " + std::to_string(kMaxSteps) + ")");
  return {};
}

Status check_context_file_count(std::size_t count) {
  if (count > kMaxContextFiles) return fail("Too many context files (max " + std::to_string(kMaxContextFiles) + ")");
  return {};
}

Status check_context_file_size(std::string_view filename, std::string_view content) {
  if (content.size() > kMaxContextBytes)
    return fail("Context file '" + std::string(filename) + "' too large (max " + std::to_string(kMaxContextBytes) +
                " chars)");
  return {};
}

Status validate_skill_pack(const records::SkillPackContent& pack) {
  const auto& m = pack.manifest;
  if (auto id = sanitize_skill_id(m.id); !id) return std::move(id).take_error();
  if (auto s = check_pack_name(m.name); !s) return s;
  if (auto s = check_pack_description(m.description); !s) return s;
  if (auto s = check_index_size(pack.index); !s) return s;
  if (auto s = check_procedure_count(pack.procedures.size()); !s) return s;
  if (auto s = check_context_file_count(pack.context_files.size()); !s) return s;
  for (const auto& p : pack.procedures)
    if (auto s = check_procedure(p); !s) return s;
  for (const auto& f : pack.context_files) {
    if (auto name = sanitize_context_filename(f.filename); !name) return std::move(name).take_error();
    if (auto s = check_context_file_size(f.filename, f.content); !s) return s;
  }
  return {};
}

}  // namespace orlo::skills
