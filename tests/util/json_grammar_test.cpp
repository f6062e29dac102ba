/*
 * Runs json_grammar_valid over a table of valid and invalid texts and, for the short ones, checks
 * that nlohmann's parser gives the same answer unless the row says it refuses valid JSON.
 */
#include "util/json_grammar.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orlo {
namespace {

TEST(JsonGrammar, TellsJsonFromOtherTextWhateverItsDepthOrNumbers) {
  struct Case {
    std::string text;
    bool json;
    bool parser_agrees = true;  // false: JSON that nlohmann's parser refuses all the same
  };
  // Two million bytes, nested a million deep: a checker that recursed once per bracket would need
  // a million stack frames at once.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::vector<Case> cases = {
      {R"( {"a": [1, -0.5e+3, "x\"\\\/\b\f\n\r\t\u00e9", true, false, null, {}, []]} )", true},
      {"0", true},
      {"\"\"", true},
      {deep, true},
      {R"("\ud800")", true, false},
      {R"(["\udc00x"])", true, false},
      {"1e999999", true, false},
      {"[-1E+999999]", true, false},
      {"", false},
      {" ", false},
      {"{not json", false},
      {std::string(1'000'000, '['), false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {R"({"a"})", false},
      {"{a:1}", false},
      {"[1 2]", false},
      {"1 2", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"tru", false},
      {"nulls", false},
      {R"("\x")", false},
      {R"("\u12g4")", false},
      {"\"a\tb\"", false},
      {"\"open", false},
      {"[}", false},
      {R"({"a":1])", false},
      {"]", false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 60);
    EXPECT_EQ(json_grammar_valid(c.text), c.json) << shown;
    // Only the two texts built from a million brackets or more reach this size, so they are
    // checked against the table alone.
    if (c.parser_agrees && c.text.size() < 1000) {
      EXPECT_EQ(nlohmann::json::accept(c.text), c.json) << "the parser reads it otherwise: " << shown;
    }
  }
}

}  // namespace
}  // namespace orlo
