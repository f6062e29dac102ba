#include "skills/validation.hpp"

#include "skills/unicode.hpp"
#include "util/unicode.hpp"

namespace orlo::skills {

namespace {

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
  if (out.empty() || out.size() > kMaxIdBytes) return fail("Invalid ID: '" + std::string(raw) + "'");
  return out;
}

Result<std::string> sanitize_context_filename(std::string_view raw) {
  // A control character (NUL included) in a file name is refused rather than dropped: no
  // legitimate name holds one.
  if (has_control_character(raw)) return fail("Invalid filename");
  std::string name = remove_all(std::string(raw), "\\");
  name = remove_all(std::move(name), "/");
  name = remove_all(std::move(name), "..");
  name = std::string(unicode::trim_white_space(name));
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return fail("Invalid filename");
  if (name.size() > kMaxFilenameBytes) return fail("Filename too long");
  return name;
}

Status validate_skill_pack(const records::SkillPackContent& pack) {
  const auto& m = pack.manifest;
  if (auto id = sanitize_skill_id(m.id); !id) return std::move(id).take_error();
  if (unicode::trim_white_space(m.name).empty() || m.name.size() > kMaxNameBytes)
    return fail("Pack name must be 1-100 characters");
  if (m.description.size() > kMaxDescriptionBytes) return fail("Pack description too long (max 500 chars)");
  if (pack.index.size() > kMaxIndexBytes)
    return fail("Index too large (max " + std::to_string(kMaxIndexBytes) + " chars)");
  if (pack.procedures.size() > kMaxProcedures)
    return fail("Too many procedures (max " + std::to_string(kMaxProcedures) + ")");
  if (pack.context_files.size() > kMaxContextFiles)
    return fail("Too many context files (max " + std::to_string(kMaxContextFiles) + ")");
  for (const auto& p : pack.procedures) {
    if (auto id = sanitize_skill_id(p.id); !id) return std::move(id).take_error();
    if (p.steps.size() > kMaxSteps) return fail("Procedure '" + p.id + "' has too many steps (max 20)");
  }
  for (const auto& f : pack.context_files) {
    if (auto name = sanitize_context_filename(f.filename); !name) return std::move(name).take_error();
    if (f.content.size() > kMaxContextBytes)
      return fail("Context file '" + f.filename + "' too large (max " + std::to_string(kMaxContextBytes) + " chars)");
  }
  return {};
}

}  // namespace orlo::skills
