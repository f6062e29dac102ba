// The one parser of outside JSON text: nesting bounded before a value exists, refusals that
// stay valid UTF-8, and files reported by position only.
#include "util/json_parse.hpp"
#include "util/json_shape_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/json_reader.hpp"
#include "util/utf8.hpp"

namespace {

std::string nested(int depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

bool is_valid_utf8(const std::string& text) { return orlo::utf8::valid(text); }

std::string nested_objects(int depth) {
  std::string t;
  for (int i = 0; i < depth; ++i) t += "{\"a\":";
  return t + "1" + std::string(depth, '}');
}

TEST(OutsideJson, NestingIsBoundedTheSameAsTheStrictReader) {
  std::string siblings = "[";
  for (int i = 0; i < 1000; ++i) siblings += (i ? "," : "") + nested(100);
  siblings += "]";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"arrays at the bound", nested(orlo::kMaxJsonDepth), true},
      {"objects at the bound", nested_objects(orlo::kMaxJsonDepth), true},
      {"one level more", nested(orlo::kMaxJsonDepth + 1), false},
      {"100,000 arrays", nested(100000), false},
      {"100,000 objects", nested_objects(100000), false},
      {"100,000 unclosed", std::string(100000, '['), false},
      {"brackets inside strings", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {"many shallow siblings", siblings, true},
  };
  for (const auto& c : cases) {
    auto parsed = orlo::parse_json(c.text);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().rfind("nested deeper than 127 levels (at byte ", 0), 0u)
          << c.name << ": " << parsed.error();
    }
    // The strict reader draws the line at the same depth.
    EXPECT_EQ(static_cast<bool>(orlo::records::parse_document(c.text)), c.ok) << "strict reader: " << c.name;
  }
  EXPECT_EQ(orlo::parse_json(nested(200)).error(), "nested deeper than 127 levels (at byte 128)");
}

TEST(OutsideJson, ValuesCanBeBounded) {
  std::string million = "[0";
  for (int i = 1; i < 1000000; ++i) million += ",0";
  million += "]";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_values;
    bool ok;
  };
  const Case cases[] = {
      {"an array and its three items", "[0,0,0]", 4, true},
      {"one value too many", "[0,0,0]", 3, false},
      {"an object, its members' values and a nested item", R"({"a":1,"b":[2]})", 4, true},
      {"the same, one less allowed", R"({"a":1,"b":[2]})", 3, false},
      {"commas and brackets inside strings", R"(["a,b,[c],{d}"])", 2, true},
      {"an escaped quote keeps the string open", R"(["a\",[0]"])", 2, true},
      {"an escaped backslash ends it", R"(["a\\",0])", 2, false},
      {"three backslashes and a quote keep it open", R"(["\\\",0",0])", 2, false},
      {"an empty string", R"(["",""])", 2, false},
      {"a million and one values", million, 1000000, false},
      {"unbounded", million, orlo::kUnboundedValues, true},
  };
  for (const auto& c : cases) {
    auto parsed = orlo::parse_json(c.text, orlo::JsonErrorDetail::Quoted, c.max_values);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().rfind("more than " + std::to_string(c.max_values) + " values (at byte ", 0), 0u)
          << c.name << ": " << parsed.error();
    }
    // The strict reader of records from peers takes the same bound, in the same words.
    auto strict = orlo::records::parse_document(c.text, c.max_values);
    ASSERT_EQ(static_cast<bool>(strict), c.ok) << "strict reader: " << c.name;
    if (!c.ok) EXPECT_EQ(strict.error(), parsed.error()) << c.name;
  }
  // Read as it arrives, in pieces of any size, a text is refused at the same byte in the same
  // words as whole: strings, escapes and nesting carry over from one piece to the next.
  std::vector<std::pair<std::string, std::size_t>> texts;
  for (const auto& c : cases) texts.emplace_back(c.text, c.max_values);
  for (std::string deep : {nested(127), nested(128), nested_objects(128), "[\"" + nested(200) + "\"]"})
    texts.emplace_back(deep, orlo::kUnboundedValues);
  for (const auto& [text, max_values] : texts) {
    for (std::size_t piece : {1, 2, 3, 7, 4096}) {
      orlo::JsonShapeScan scan(max_values);
      std::optional<std::string> refused;
      for (std::size_t at = 0; at < text.size() && !refused; at += piece)
        refused = scan.feed(std::string_view(text).substr(at, piece));
      EXPECT_EQ(refused, orlo::json_shape_refusal(text, max_values)) << text.substr(0, 40) << ", pieces of " << piece;
    }
  }
}

// The fast parser builds the value nlohmann's parser builds, number kinds included, and leaves
// to it the texts it does not take.
TEST(OutsideJson, ValuesAreTheOnesNlohmannBuilds) {
  const std::string texts[] = {
      "0",
      "5",
      "-5",
      "18446744073709551615",
      "9223372036854775808",
      "-9223372036854775808",
      "18446744073709551616",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "1.5",
      "-0.0",
      "1E2",
      "1e-400",
      "2.2250738585072011e-308",
      "0.1",
      "true",
      "null",
      R"("")",
      R"("a\"b\\c\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00")",
      "\"\xc3\xa9\xe2\x80\xa8\"",
      R"({"a":1,"a":2})",
      R"({"b":[1,{"c":null}],"a":{}})",
      " [ 1 , [ ] , { } ] \n",
      "\xef\xbb\xbf{\"bom\":1}",
      R"({"data":")" + std::string(3u << 20, 'A') + "\"}",
      // Large texts whose largest string takes the text's own buffer, or does not.
      R"({"a":[1,{"img":")" + std::string(1u << 20, 'B') + R"(\n\"\u00e9"}],"b":"c","c":"d"})",
      R"([")" + std::string(100'000, 'C') + R"(",")" + std::string(100'000, 'D') + R"("])",
      R"(["\u00e9)" + std::string(100'000, 'E') + R"(",")" + std::string(200'000, 'F') + R"("])",
  };
  for (const auto& t : texts) {
    const auto theirs = nlohmann::json::parse(t);
    // Given as a view, and given up: in a string with no room after the text, and with room.
    std::string padded;
    padded.reserve(t.size() + orlo::kJsonReadAhead);
    padded = t;
    for (auto ours :
         {orlo::parse_json(t), orlo::parse_json_owned(std::string(t)), orlo::parse_json_owned(std::move(padded))}) {
      ASSERT_TRUE(ours) << t.substr(0, 80) << ": " << ours.error();
      EXPECT_EQ(*ours, theirs) << t.substr(0, 80);
      EXPECT_EQ(ours->dump(), theirs.dump()) << t.substr(0, 80);
      if (ours->is_number()) EXPECT_EQ(ours->type(), theirs.type()) << t;
    }
  }
}

TEST(OutsideJson, RefusalsStayValidUtf8AndFilesAreNotQuoted) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"invalid byte in a string", "{\"a\":\"\xff\xfe\"}"},
      {"invalid byte outside", "\xc3\x28"},
      {"truncated sequence", "[\"\xe2\x82"},
      {"number out of range", "1e999"},
      {"secret-looking text", "{\"api_key\":\"sk-12345\" oops}"},
      {"lone low surrogate", R"("\udc00")"},
      {"lone high surrogate", R"(["\ud800"])"},
      {"trailing comma", "[1,]"},
      {"control character in a string", "\"a\x01\""},
      // The parser's words quote the whole token it stopped in: 8 MB of an unclosed string.
      {"a huge token", "[\"" + std::string(8u << 20, 'x') + "\x01\"]"},
  };
  for (const auto& c : cases) {
    auto quoted = orlo::parse_json(c.text);
    ASSERT_FALSE(quoted) << c.name;
    EXPECT_EQ(quoted.error().rfind("not valid JSON (", 0), 0u) << c.name << ": " << quoted.error();
    auto given_up = orlo::parse_json_owned(c.text);
    ASSERT_FALSE(given_up) << c.name;
    EXPECT_EQ(given_up.error(), quoted.error()) << c.name;
    EXPECT_TRUE(is_valid_utf8(quoted.error())) << c.name << ": " << quoted.error();
    EXPECT_LE(quoted.error().size(), 4 * orlo::utf8::kPeerTextChars) << c.name;
    auto file = orlo::parse_json(c.text, orlo::JsonErrorDetail::PositionOnly);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().rfind("not valid JSON", 0), 0u) << c.name << ": " << file.error();
    EXPECT_EQ(file.error().find("sk-"), std::string::npos) << c.name;
  }
}

// A refusal is said in our words, with where the parser stopped and a short excerpt of the
// text's beginning; never the parser's own "[json.exception…]".
TEST(OutsideJson, RefusalsQuoteALittleOfTheTextInOurWords) {
  const std::string tail(100, 'z');
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "not valid JSON (the text is empty)"},
      {"white space only", " \r\n\t", "not valid JSON (the text is empty)"},
      {"a page", "<html><body>Bad gateway</body></html>", "not valid JSON (at byte 1): `<html><body>Bad gateway</body></html>`"},
      {"a word", "not json", "not valid JSON (at byte 2): `not json`"},
      {"ends early", "[1,", "not valid JSON (at byte 4): the text ends before its value does"},
      {"far into a long text", "{\"ok\": [1, 2, 3, 4, 5, 6, 7, 8], \"broken\": tru, \"tail\": \"" + tail + "\"}",
       "not valid JSON (at byte 47): `{\"ok\": [1, 2, 3, 4, 5, 6, 7, 8], \"broken…`"},
      {"a number too large", "[1e999]", "not valid JSON (a number out of range)"},
  };
  for (const auto& c : cases) {
    auto parsed = orlo::parse_json(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

}  // namespace
