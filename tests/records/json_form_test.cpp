// The shared JSON layer under the records: the text parser (positions, nesting, syntax),
// the error texts of scalar members, and the writer's number and string forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "records/automations.hpp"
#include "records/jobs.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/skill_packs.hpp"

namespace orlo::records {
namespace {

// Checks the JSON text parser and writer against exact values, error texts and output.
// parse_document turns a text into nodes that carry their kind and position, or into an error that
// ends with a line and column, and node_to_json turns nodes into a generic value. Written forms
// are compared with literal text, and several are read back to show that nothing is lost. The
// parser keeps working room per thread between texts, so the test of that room depends on the
// order of its own parses.
struct ParseCase {
  const char* name;
  std::string text;
  std::string error;  // empty: parses
};

TEST(JsonParse, SyntaxAndTrailingText) {
  // Lines and columns count from 1 and name the last byte read. In "[1,]" the bracket after the
  // comma is column 4, two blanks end at column 2, and the lone surrogate is reported at its last
  // hex digit, column 7. A double backslash gives the parser an escape to decode, while \xff puts
  // the raw byte into the text.
  const std::vector<ParseCase> cases = {
      {"white space after value", " {\"a\": [1, 2.5, -3, true, null, \"x\"]} \n\t", ""},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"stray text on next line", "[1]\n x", "trailing characters at line 2 column 2"},
      {"empty text", "  ", "EOF while parsing a value at line 1 column 2"},
      {"unclosed list", "[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"bare word", "nope", "expected ident at line 1 column 2"},
      {"raw control character", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"huge real", "1e400", "number out of range at line 1 column 5"},
      {"invalid utf-8", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"surrogate pair", "\"\\ud83d\\ude00\"", ""},
      {"lone low surrogate", "\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = parse_document(c.text);
    // These checks are not fatal, so every row runs. A text that parses against expectation is
    // reported as "parsed", because a good result has no error to show.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
    else
      EXPECT_EQ(r.ok() ? std::string("parsed") : r.error(), c.error) << c.name;
  }
}

TEST(JsonParse, NestingLimitIs127Levels) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_document(nested(127)).ok());
  auto deep = parse_document(nested(128));
  ASSERT_FALSE(deep.ok());
  // Reported at the 128th opening bracket, before any closing bracket is read.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  // Inside a record, in a member the record does not know, the limit holds as well.
  auto in_record = read_json<AutomationTrigger>("{\"x\":" + nested(127) + ",\"type\":\"t\",\"config\":1}");
  // The record's own object takes one level, so 127 arrays inside it make 128.
  ASSERT_FALSE(in_record.ok());
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the position open.
  EXPECT_EQ(in_record.error().rfind("recursion limit exceeded", 0), 0u) << in_record.error();
}

TEST(JsonParse, KeepsRepeatedKeysAndPositions) {
  auto r = parse_document("{\n  \"a\": 1,\n  \"a\": [2]\n}");
  ASSERT_TRUE(r.ok()) << r.error();
  // Both members named a are kept, in the order of the text.
  ASSERT_EQ(r->members.size(), 2u);
  EXPECT_EQ(r->members[1].key_end.line, 3u);
  EXPECT_EQ(r->members[1].key_end.column, 5u);
  EXPECT_EQ(r->members[1].value.start.column, 8u);
  EXPECT_EQ(r->end.line, 4u);
  EXPECT_EQ(r->end.column, 1u);
  // The generic value keeps the later one.
  EXPECT_EQ(node_to_json(*r), json::parse("{\"a\":[2]}"));
}

TEST(JsonParse, NumberKinds) {
  // Whole numbers from 0 to 2^64-1 are UInt and negative ones down to -2^63 are Int. One more than
  // 2^64-1 becomes Float, as does anything with a fraction or an exponent, even 1.0.
  auto r = parse_document("[0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1.0, 1e3]");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& it = r->items;
  EXPECT_EQ(it[0].kind, Node::Kind::UInt);
  EXPECT_EQ(it[1].kind, Node::Kind::UInt);  // minus zero is the integer zero
  EXPECT_EQ(it[1].uint_value, 0u);
  EXPECT_EQ(it[2].kind, Node::Kind::UInt);
  EXPECT_EQ(it[3].kind, Node::Kind::Float);  // beyond 64 bits
  EXPECT_EQ(it[4].kind, Node::Kind::Int);
  EXPECT_EQ(it[4].int_value, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(it[5].kind, Node::Kind::Float);
  EXPECT_EQ(it[6].kind, Node::Kind::Float);
}

struct RealCase {
  double value;
  const char* written;
};

// A thread keeps room for a few thousand elements between texts, whatever it has read: a
// large array or object gives its room back, an ordinary text keeps it for the next one.
TEST(JsonParse, ThreadKeepsLittleRoomAfterALargeText) {
  auto array_of = [](int n) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) t += i ? ",0" : "0";
    return t + "]";
  };
  // Each key gets its own number, so all members are distinct: two of them give {"k0":0,"k1":0}.
  auto object_of = [](int n) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return t + "}";
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // The nested text has a single outer element, so the room must be given back even when the large
  // array is not the outermost value.
  const Case cases[] = {{"array", array_of(200'000)}, {"object", object_of(200'000)}, {"nested", "[" + array_of(150'000) + "]"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(parse_document(c.text).ok()) << c.name;
    // The bound of 8192 elements is far below the 150,000 or more that each text needed.
    EXPECT_LE(scratch_elements_kept(), 2u * 4096) << c.name;
  }
  // Runs after the large texts, so it also shows that giving room back does not stop later texts
  // from keeping theirs.
  ASSERT_TRUE(parse_document(array_of(3000)).ok());
  EXPECT_GE(scratch_elements_kept(), 3000u) << "an ordinary text's room is kept for the next";
}

TEST(JsonWrite, RealsShortestRoundTrip) {
  // Whole values keep ".0", so they read back as reals and not as integers. 1e15 is still written
  // out while 1e16 takes an exponent, and on the small side 0.00001 is written out while 1.5e-7 is
  // not.
  const std::vector<RealCase> cases = {
      {3.0, "3.0"},      {2.5, "2.5"},        {0.1, "0.1"},     {-0.0, "-0.0"},       {0.0, "0.0"},
      {1e15, "1000000000000000.0"},           {1e16, "1e16"},   {1.5e-7, "1.5e-7"},   {0.0001, "0.0001"},
      {1e-5, "0.00001"}, {123456.789, "123456.789"},            {1e300, "1e300"},     {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_real(c.value), c.written) << c.written;
    // Equality cannot tell -0.0 from 0.0, so the sign of zero is checked only by the text
    // comparison above.
    EXPECT_EQ(std::strtod(format_real(c.value).c_str(), nullptr), c.value) << c.written;
  }
  Writer w;
  w.begin_array();
  // JSON has no form for NaN or infinity; both become null, so the array remains valid JSON.
  w.real(std::nan(""));
  w.real(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.text(), "[null,null]");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  // A hex escape in C++ takes in every hex digit that follows it, so each one here is followed by
  // a character that is not a hex digit.
  const std::string raw = std::string("q\" b\\ \b\t\n\f\r \x01\x1f \x7f / \xc3\xa9 <\xe2\x80\xa8>");
  EXPECT_EQ(quote(raw), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f / \xc3\xa9 <\xe2\x80\xa8>\"");
  // What is written reads back as the same text.
  auto back = parse_document(quote(raw));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->text, raw);
}

TEST(JsonWrite, GenericValuesSortKeysAndUseTheRealForm) {
  const json v = json::parse(R"({"b":{"z":1,"a":[1.0,2.5,null]},"a":"x","A":true})");
  // Keys are sorted by byte value at every depth, so A comes before a, while array elements keep
  // their order.
  EXPECT_EQ(dump_compact(v), R"({"A":true,"a":"x","b":{"a":[1.0,2.5,null],"z":1}})");
}

TEST(JsonWrite, IndentedLayout) {
  SkillPackManifest m;
  m.id = "p";
  m.name = "N";
  m.description = "d";
  m.tags = {"a", "b"};
  const std::string pretty = serialize_skill_pack_manifest_pretty(m, "  ");
  // Members that were never set are still written, and an empty list stays on one line as [].
  EXPECT_EQ(pretty,
            "{\n"
            "  \"id\": \"p\",\n"
            "  \"name\": \"N\",\n"
            "  \"description\": \"d\",\n"
            "  \"version\": \"\",\n"
            "  \"author\": \"\",\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"category\": \"\",\n"
            "  \"icon\": \"\",\n"
            "  \"created_at\": \"\",\n"
            "  \"updated_at\": \"\",\n"
            "  \"required_mcp_servers\": [],\n"
            "  \"procedure_count\": 0,\n"
            "  \"context_file_count\": 0\n"
            "}");
  // Nested in a larger document, the manifest continues its indentation.
  SkillPackContent pack;
  pack.manifest = m;
  const std::string doc = serialize_skill_pack_content(pack, true);
  // The manifest is one level down, so its members start at four blanks instead of two.
  EXPECT_NE(doc.find("\"manifest\": {\n    \"id\": \"p\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\n  \"procedures\": [],\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.back(), '}');
  // Compact and indented forms read back to the same manifest.
  EXPECT_EQ(*parse_skill_pack_manifest(pretty), *parse_skill_pack_manifest(serialize_skill_pack_manifest(m)));
}

}  // namespace
}  // namespace orlo::records
