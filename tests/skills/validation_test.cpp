// The checks of a pack from outside and the cleaning of its ids and file names.
#include "skills/validation.hpp"

#include <gtest/gtest.h>

#include "skills_fixture.hpp"

namespace orlo::skills {
namespace {

using testing::sample_pack;

// Checks three functions with tables of inputs: the cleaning of ids, the cleaning of context file
// names, and the validation of a whole pack. The two cleaning tests share one row type, in which
// an empty cleaned text switches the row from expecting a result to expecting a refusal. The
// validation rows instead alter a new sample pack and compare the first error reported, which also
// fixes the order of the checks.
struct CleanCase {
  std::string raw;
  std::string cleaned;  // empty: refused with `error`
  std::string error;
};

TEST(SkillIds, CleanedToLettersDigitsDashAndUnderscore) {
  const std::string three_byte_letter = "\xE4\xB8\xAD";  // a Chinese letter
  // 22 letters of three bytes make 66 bytes. That is over the limit of 64 although the letters are
  // few, so the limit counts bytes.
  std::string twenty_two;
  for (int i = 0; i < 22; ++i) twenty_two += three_byte_letter;
  // Characters that are not allowed are removed, not replaced: "My Pack!" becomes "MyPack", where
  // creating a pack of that name would put a dash. An id is refused when nothing is left or when
  // it is too long, and the message quotes the raw text.
  const std::vector<CleanCase> cases = {
      {std::string(64, 'a'), std::string(64, 'a'), ""},
      {std::string(65, 'a'), "", "Invalid ID: '" + std::string(65, 'a') + "'"},
      {"!!!", "", "Invalid ID: '!!!'"},
      {"a b", "ab", ""},
      {"My Pack!", "MyPack", ""},
      {"../../etc", "etc", ""},
      {"a.b", "ab", ""},
      {"x_y-z", "x_y-z", ""},
      {"caf\xC3\xA9 \xE2\x85\xA0", "caf\xC3\xA9\xE2\x85\xA0", ""},  // é and a Roman numeral (a letter number)
      {twenty_two, "", "Invalid ID: '" + twenty_two + "'"},         // 66 bytes
      {std::string("a\0b", 3), "ab", ""},
      {"", "", "Invalid ID: ''"},
  };
  for (const auto& c : cases) {
    auto r = sanitize_skill_id(c.raw);
    if (c.cleaned.empty()) {
      ASSERT_FALSE(r.ok()) << c.raw;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error();
      EXPECT_EQ(*r, c.cleaned);
    }
  }
}

TEST(ContextFileNames, CleanedOrRefused) {
  // Slashes, backslashes, leading dots and outer spaces are dropped, so "../../secrets.txt" ends
  // as "secrets.txt"; a name made only of these is refused. Control characters refuse the whole
  // name instead of being dropped, unlike in ids, where a zero byte just disappears. 100 bytes
  // pass and 101 do not.
  const std::vector<CleanCase> cases = {
      {"../../secrets.txt", "secrets.txt", ""},
      {"a/b\\c.md", "abc.md", ""},
      {".env", "env", ""},
      {"  notes.md  ", "notes.md", ""},
      {"/x.md", "x.md", ""},
      {"....", "", "Invalid filename"},
      {"...", "", "Invalid filename"},
      {"/", "", "Invalid filename"},
      {std::string(101, 'n'), "", "Filename too long"},
      {std::string(100, 'n'), std::string(100, 'n'), ""},
      {std::string("a\0b.md", 6), "", "Invalid filename"},
      {"line\nbreak.md", "", "Invalid filename"},
      {"del\x7F.md", "", "Invalid filename"},
  };
  for (const auto& c : cases) {
    auto r = sanitize_context_filename(c.raw);
    if (c.cleaned.empty()) {
      ASSERT_FALSE(r.ok()) << c.raw;
      EXPECT_EQ(r.error(), c.error) << c.raw;
    } else {
      ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error();
      EXPECT_EQ(*r, c.cleaned);
    }
  }
}

// One change to the sample pack and the error it should cause. The change works in place, so it
// can set two faults at once to show which is reported.
struct LimitCase {
  const char* what;
  std::function<void(records::SkillPackContent&)> change;
  std::string error;  // empty: passes
};

TEST(PackValidation, LimitsInOrder) {
  // Default steps are enough, as these rows are about the number of steps only.
  auto steps = [](std::size_t n) { return std::vector<records::ProcedureStep>(n); };
  // The ids are valid and distinct (`p0`, `p1` and so on), so the count is the only thing that can
  // be refused.
  auto procedures = [](std::size_t n) {
    std::vector<records::Procedure> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].id = "p" + std::to_string(i);
    return out;
  };
  auto contexts = [](std::size_t n) {
    std::vector<records::ContextFile> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].filename = "f" + std::to_string(i);
    return out;
  };
  const std::string two_byte = "\xC3\xA9";
  std::string sixty_two_byte;
  // 60 letters of two bytes make 120 bytes, over the 100 allowed although the message speaks of
  // characters.
  for (int i = 0; i < 60; ++i) sixty_two_byte += two_byte;
  // Most limits come as a pair, the largest value that passes and the next one up. For names,
  // blankness is judged after trimming but length before it: 99 letters with a space on either
  // side are 101 bytes and are refused.
  const std::vector<LimitCase> cases = {
      {"sample", [](auto&) {}, ""},
      {"bad id", [](auto& p) { p.manifest.id = "!!!"; }, "Invalid ID: '!!!'"},
      {"bad id and name: only the id",
       [](auto& p) {
         // Both fields are wrong; getting the id's error shows that the id is checked before the
         // name.
         p.manifest.id = "?";
         p.manifest.name = "";
       },
       "Invalid ID: '?'"},
      {"id with space passes", [](auto& p) { p.manifest.id = "a b"; }, ""},
      {"name of 100 bytes", [](auto& p) { p.manifest.name = std::string(100, 'n'); }, ""},
      {"name of 101 bytes", [](auto& p) { p.manifest.name = std::string(101, 'n'); },
       "Pack name must be 1-100 characters"},
      {"name of spaces", [](auto& p) { p.manifest.name = "   "; }, "Pack name must be 1-100 characters"},
      {"name trimmed", [](auto& p) { p.manifest.name = " x "; }, ""},
      {"99 letters with spaces round", [](auto& p) { p.manifest.name = " " + std::string(99, 'n') + " "; },
       "Pack name must be 1-100 characters"},
      {"60 two-byte letters", [&](auto& p) { p.manifest.name = sixty_two_byte; }, "Pack name must be 1-100 characters"},
      {"description 500", [](auto& p) { p.manifest.description = std::string(500, 'd'); }, ""},
      {"description 501", [](auto& p) { p.manifest.description = std::string(501, 'd'); },
       "Pack description too long (max 500 chars)"},
      {"index 10000", [](auto& p) { p.index = std::string(10000, 'i'); }, ""},
      {"index 10001", [](auto& p) { p.index = std::string(10001, 'i'); }, "Index too large (max 10000 chars)"},
      {"50 procedures", [&](auto& p) { p.procedures = procedures(50); }, ""},
      {"51 procedures", [&](auto& p) { p.procedures = procedures(51); }, "Too many procedures (max 50)"},
      {"20 context files", [&](auto& p) { p.context_files = contexts(20); }, ""},
      {"21 context files", [&](auto& p) { p.context_files = contexts(21); }, "Too many context files (max 20)"},
      {"20 steps", [&](auto& p) { p.procedures[0].steps = steps(20); }, ""},
      {"21 steps", [&](auto& p) { p.procedures[0].steps = steps(21); },
       "Procedure 'intake' has too many steps (max 20)"},
      {"bad procedure id", [](auto& p) { p.procedures[0].id = "..."; }, "Invalid ID: '...'"},
      {"bad procedure before bad context file",
       [](auto& p) {
         // Both names clean to nothing, so the error tells that procedures are checked before
         // context files.
         p.procedures[0].id = "/";
         p.context_files[0].filename = "/";
       },
       "Invalid ID: '/'"},
      {"context 50000", [](auto& p) { p.context_files[0].content = std::string(50000, 'c'); }, ""},
      {"context 50001", [](auto& p) { p.context_files[0].content = std::string(50001, 'c'); },
       "Context file 'notes.md' too large (max 50000 chars)"},
      {"bad file name", [](auto& p) { p.context_files[0].filename = "...."; }, "Invalid filename"},
      {"ids equal once cleaned pass",
       [](auto& p) {
         // The list copies the sample's procedure twice before the assignment replaces the old
         // contents. "a.b" and "ab" both clean to "ab", and "/x.md" to "x.md"; validation lets
         // such clashes pass.
         p.procedures = {p.procedures[0], p.procedures[0]};
         p.procedures[0].id = "a.b";
         p.procedures[1].id = "ab";
         p.context_files = {{"x.md", ""}, {"/x.md", ""}};
       },
       ""},
  };
  for (const auto& c : cases) {
    // A new sample for each row keeps one change from reaching the next. Rows that edit element 0
    // need the sample to have at least one procedure and one context file.
    auto pack = sample_pack();
    c.change(pack);
    auto r = validate_skill_pack(pack);
    // A pack that passes when it should not is compared as the text "passed", so no error is read
    // from a successful result.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.ok() ? "passed" : r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace orlo::skills
