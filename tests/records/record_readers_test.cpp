// Strict record readers: one table of cases per record family, each read from text (with
// positions) or from a parsed value, expecting the record or the exact error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/automations.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "records/jobs.hpp"
#include "records/ollama.hpp"
#include "records/procedures.hpp"
#include "records/skill_packs.hpp"

namespace orlo::records {
namespace {

// Feeds named JSON inputs to the record readers and compares the outcome with the exact error
// text, or with success plus checks on the record. Text readers go through run_text, which copies
// the record just read into a local variable that the checks capture by reference. Readers that
// take a parsed value use small tables and loops of their own, and their messages have the same
// wording without a position. Broken inputs are mostly cut from one valid text by with(), so
// changing a base text such as kJob shifts the expected column numbers.
struct Case {
  const char* name;
  std::string input;
  std::string error;  // empty: the read succeeds
  std::function<void(const char*)> check = nullptr;  // further checks on success
};

// The caller has to name T, because a plain function passed as the reader gives the compiler
// nothing to deduce the std::function's type from. Leave out last when no check needs the record.
template <class T>
void run_text(const std::vector<Case>& cases, const std::function<Result<T>(std::string_view)>& read,
              T* last = nullptr) {
  // The cases run in table order and a failed one does not stop the rest, so c.name goes into each
  // message to tell which row broke.
  for (const auto& c : cases) {
    auto r = read(c.input);
    if (c.error.empty()) {
      // error() is reached only on the failed branch, so a successful result is not asked for an
      // error.
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
      // The copy has to come before the check below, because the check takes just the case name
      // and looks at the record through the variable that last points to.
      if (r.ok() && last) *last = *r;
      // Skipped when the read failed; last would still hold the record of an earlier case and the
      // check would report on that.
      if (r.ok() && c.check) c.check(c.name);
    } else {
      // An unexpected success is turned into the word "read", so the failure message shows it
      // beside the error that was wanted.
      EXPECT_EQ(r.ok() ? std::string("read") : r.error(), c.error) << c.name;
    }
  }
}

// The base text for most job cases. Members of plan_json are deliberately out of alphabetical
// order, so tests can tell input order from sorted order. The value of priority sits at column 94,
// which explains columns such as 96 for `2.0` and 103 for the ten digits of 2147483648.
const std::string kJob =
    R"({"id":"j1","prompt":"p","job_type":"chat","client_slug":"acme","status":"pending","priority":3,)"
    R"("requires_approval":false,"plan_json":{"b":1,"a":2},"result_json":null,"response_text":"",)"
    R"("error_message":"","created_at":"2024-01-01T00:00:00Z"})";

// Takes base by value and returns the edited copy, so the shared text stays as it was. Just the
// first match is replaced; a fragment that occurs twice needs more context in from.
std::string with(std::string base, const std::string& from, const std::string& to) {
  auto at = base.find(from);
  // Reports a fragment that no longer matches the base text. ASSERT_NE cannot be used here, since
  // it returns without a value and this function returns a string.
  EXPECT_NE(at, std::string::npos) << from;
  // With no match, at is npos and replace throws std::out_of_range, so the test ends there and
  // does not go on with an unedited text.
  return base.replace(at, from.size(), to);
}

// Columns point at the last character of a wrong scalar, at the closing bracket for a missing
// field or a short array, and at the end of the second key for a duplicate. For a wrong object or
// array the column is the one before its opening bracket: `"status":{}` opens at 73 and is
// reported at 72.
TEST(RecordJob, ReaderCases) {
  // Declared before the table because the checks capture it by reference; run_text fills it before
  // each check runs.
  ORLOJob job;
  // Priority has to be an integer literal within 32 bits: 2147483647 passes, 2147483648 is an
  // invalid value, and 2.0 or 1e3 is an invalid type although both are whole numbers. When several
  // keys are missing, the first in member order is named. The array form needs exactly twelve
  // elements; with thirteen, reading stops at the extra one, the 7 at column 51.
  const std::vector<Case> cases = {
      {"full object", kJob, "", [&](const char* n) {
         EXPECT_EQ(job.priority, 3) << n;
         // Objects compare by content, so the different key order of the input does not matter.
         EXPECT_EQ(job.plan_json, json::parse(R"({"a":2,"b":1})")) << n;
         // A JSON null leaves the optional member empty and does not store a null value in it.
         EXPECT_FALSE(job.result_json) << n;
       }},
      {"reverse order",
       R"({"created_at":"c","error_message":"","response_text":"","requires_approval":true,"priority":-5,)"
       R"("status":"s","client_slug":"c","job_type":"t","prompt":"p","id":"i"})",
       ""},
      {"unknown key holding an object", with(kJob, "{\"id\"", "{\"extra\":{\"x\":[1]},\"id\""), ""},
      {"result as text", with(kJob, "\"result_json\":null", "\"result_json\":\"done\""), "",
       [&](const char* n) { EXPECT_EQ(job.result_json, json("done")) << n; }},
      {"priority max", with(kJob, "\"priority\":3", "\"priority\":2147483647"), ""},
      {"priority minus zero", with(kJob, "\"priority\":3", "\"priority\":-0"), "",
       [&](const char* n) { EXPECT_EQ(job.priority, 0) << n; }},
      {"priority 2.0", with(kJob, "\"priority\":3", "\"priority\":2.0"),
       "invalid type: floating point `2.0`, expected i32 at line 1 column 96"},
      {"priority 1e3", with(kJob, "\"priority\":3", "\"priority\":1e3"),
       "invalid type: floating point `1000.0`, expected i32 at line 1 column 96"},
      {"priority too large", with(kJob, "\"priority\":3", "\"priority\":2147483648"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 103"},
      {"priority as text", with(kJob, "\"priority\":3", "\"priority\":\"3\""),
       "invalid type: string \"3\", expected i32 at line 1 column 96"},
      {"requires_approval 0", with(kJob, "\"requires_approval\":false", "\"requires_approval\":0"),
       "invalid type: integer `0`, expected a boolean at line 1 column 116"},
      {"null response_text", with(kJob, "\"response_text\":\"\"", "\"response_text\":null"),
       "invalid type: null, expected a string at line 1 column 186"},
      {"missing error_message", with(kJob, "\"error_message\":\"\",", ""),
       "missing field `error_message` at line 1 column 221"},
      {"missing id and created_at first in order", R"({"prompt":"p"})", "missing field `id` at line 1 column 14"},
      {"duplicate key", with(kJob, "{\"id\":\"j1\"", "{\"id\":\"j1\",\"id\":\"j2\""),
       "duplicate field `id` at line 1 column 15"},
      {"array of twelve",
       R"(["i","p","t","c","s",1,true,null,null,"","","now"])", ""},
      {"array of eleven (optional members are not defaulted)",
       R"(["i","p","t","c","s",1,true,null,null,"",""])",
       "invalid length 11, expected struct ORLOJob with 12 elements at line 1 column 44"},
      {"array of thirteen", R"(["i","p","t","c","s",1,true,null,null,"","","now",7])",
       "trailing characters at line 1 column 51"},
      {"neither object nor array", "\"job\"", "invalid type: string \"job\", expected struct ORLOJob at line 1 column 5"},
      {"object where a text is expected", with(kJob, "\"status\":\"pending\"", "\"status\":{}"),
       "invalid type: map, expected a string at line 1 column 72"},
  };
  run_text<ORLOJob>(cases, deserialize_orlo_job_text, &job);
}

// Covers what the text table cannot: messages without a position, the exact written form, and
// reading back what was written.
TEST(RecordJob, FromValueAndRoundTrip) {
  auto from_value = deserialize_orlo_job(json::parse(kJob));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  // One below the smallest 32-bit integer. It parses as JSON without trouble, so the refusal has
  // to come from the record reader's range check.
  auto bad = deserialize_orlo_job(json::parse(with(kJob, "\"priority\":3", "\"priority\":-2147483649")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid value: integer `-2147483649`, expected i32");  // no position from a value

  ORLOJob job = *from_value;
  // Empties the optional so that the text below shows how an absent plan is written: as an
  // explicit null, with the key kept.
  job.plan_json.reset();
  const std::string text = serialize_orlo_job(job);
  // Compared as a whole string, which pins the order of the keys as well as their values. Adding
  // or moving a member of the record changes this text.
  EXPECT_EQ(text,
            R"({"id":"j1","prompt":"p","job_type":"chat","client_slug":"acme","status":"pending","priority":3,)"
            R"("requires_approval":false,"plan_json":null,"result_json":null,"response_text":"","error_message":"",)"
            R"("created_at":"2024-01-01T00:00:00Z"})");
  // Reading the text back gives an equal record, including the plan that went out as null.
  EXPECT_EQ(*deserialize_orlo_job_text(text), job);
  EXPECT_EQ(serialize_orlo_jobs({}), "[]");
  // The second job has lost its id. One bad element fails the whole list, and the good first job
  // is not returned on its own.
  auto list = read_json<std::vector<ORLOJob>>("[" + kJob + "," + with(kJob, "\"id\":\"j1\",", "") + "]");
  ASSERT_FALSE(list.ok());
  // rfind with start 0 matches only at the beginning, so this is a prefix test that leaves the
  // position in the message open.
  EXPECT_EQ(list.error().rfind("missing field `id`", 0), 0u) << list.error();
}

// A manifest tolerates absent members, while the document around it requires its lists. Both skip
// or refuse input by the same strict rules on types.
TEST(RecordSkillPack, ManifestAndDocumentCases) {
  // Has no opening brace of its own; it completes the object that doc begins. Cases that need
  // another manifest or list edit the joined text.
  const std::string doc_tail = R"(,"index":"# idx","procedures":[],"commands":[],"context_files":[]})";
  const std::string doc = R"({"manifest":{"id":"p","name":"n","description":"d"})" + doc_tail;
  SkillPackManifest m;
  // id, name and description are required and the other members fall back to defaults when the key
  // is absent. A key that is present must still have the right type, so null is refused for
  // version and tags. In array form the defaults fill a missing tail: four of the thirteen
  // elements are enough, two are not, because description would be lacking.
  const std::vector<Case> manifest_cases = {
      {"only required keys", R"({"id":"p","name":"n","description":"d","later":{"x":1}})", "", [&](const char* n) {
         // Absent text reads as an empty string, an absent list as an empty list and an absent
         // count as zero.
         EXPECT_EQ(m.version, "") << n;
         EXPECT_TRUE(m.tags.empty()) << n;
         EXPECT_EQ(m.procedure_count, 0u) << n;
         // Writing puts out all thirteen members, defaults included, while the unknown key `later`
         // from the input is gone.
         EXPECT_EQ(serialize_skill_pack_manifest(m),
                   R"({"id":"p","name":"n","description":"d","version":"","author":"","tags":[],"category":"",)"
                   R"("icon":"","created_at":"","updated_at":"","required_mcp_servers":[],"procedure_count":0,)"
                   R"("context_file_count":0})")
             << n;
       }},
      {"missing description", R"({"id":"p","name":"n"})", "missing field `description` at line 1 column 21"},
      {"null in a defaulted text", R"({"id":"p","name":"n","description":"d","version":null})",
       "invalid type: null, expected a string at line 1 column 53"},
      {"negative count", R"({"id":"p","name":"n","description":"d","procedure_count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 59"},
      {"fractional count", R"({"id":"p","name":"n","description":"d","procedure_count":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 60"},
      {"number inside tags", R"({"id":"p","name":"n","description":"d","tags":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 52"},
      {"null tags", R"({"id":"p","name":"n","description":"d","tags":null})",
       "invalid type: null, expected a sequence at line 1 column 50"},
      {"array form, defaults at the end", R"(["p","n","d","1.0"])", "",
       [&](const char* n) { EXPECT_EQ(m.version, "1.0") << n; }},
      {"array form too short", R"(["p","n"])",
       "invalid length 2, expected struct SkillPackManifest with 13 elements at line 1 column 9"},
  };
  run_text<SkillPackManifest>(manifest_cases, parse_skill_pack_manifest, &m);

  // Empty lists are fine but absent or null ones are not. White space may follow the document; a
  // second value may not, and its column is that of its first character: doc is 117 characters
  // long, then comes a space, so `{}` is reported at 119.
  const std::vector<Case> doc_cases = {
      {"three empty lists", doc, ""},
      {"followed by a line break", doc + "\n", ""},
      {"followed by a second value", doc + " {}", "trailing characters at line 1 column 119"},
      {"without commands", with(doc, R"("commands":[],)", ""), "missing field `commands` at line 1 column 103"},
      {"context_files null", with(doc, R"("context_files":[])", R"("context_files":null)"),
       "invalid type: null, expected a sequence at line 1 column 118"},
      {"context file without content", with(doc, R"("context_files":[])", R"("context_files":[{"filename":"a.md"}])"),
       "missing field `content` at line 1 column 134"},
      {"manifest of the wrong type", with(doc, R"({"id":"p","name":"n","description":"d"})", "7"),
       "invalid type: integer `7`, expected struct SkillPackManifest at line 1 column 13"},
      {"array form short", R"([{"id":"p","name":"n","description":"d"},"i",[],[]])",
       "invalid length 4, expected struct SkillPackContent with 5 elements at line 1 column 51"},
  };
  // No record is passed on, since these cases have no checks beyond success or the error text.
  run_text<SkillPackContent>(doc_cases, parse_skill_pack_content);
}

// A procedure holds nested steps, so the columns here show which object an error belongs to.
TEST(RecordProcedure, ReaderCases) {
  // Keys of parameters are given as b, a on purpose, to make sorting visible when the procedure is
  // written again.
  const std::string step = R"({"action":"a","server_id":"s","tool_name":"t","parameters":{"b":1,"a":2},"description":"d"})";
  // Inserts steps between the list brackets as raw text: an empty string gives an empty list, and
  // several steps would need their own commas.
  const auto proc = [](const std::string& steps) {
    return R"({"id":"p","name":"n","description":"d","trigger":"go","steps":[)" + steps +
           R"(],"created_at":"c","updated_at":"u"})";
  };
  Procedure p;
  const std::vector<Case> cases = {
      {"empty steps", proc(""), "", [&](const char* n) {
         EXPECT_NE(serialize_procedure(p).find("\"steps\":[]"), std::string::npos) << n;
       }},
      {"parameters sorted on writing", proc(step), "", [&](const char* n) {
         // The input had b before a; the written text has them in alphabetical order.
         EXPECT_NE(serialize_procedure(p).find(R"("parameters":{"a":2,"b":1})"), std::string::npos) << n;
       }},
      {"null parameters", proc(with(step, R"({"b":1,"a":2})", "null")), "",
       [&](const char* n) { EXPECT_TRUE(p.steps[0].parameters.is_null()) << n; }},
      {"step without tool_name", proc(with(step, R"("tool_name":"t",)", "")),
       "missing field `tool_name` at line 1 column 138"},
      {"step without parameters", proc(with(step, R"("parameters":{"b":1,"a":2},)", "")),
       "missing field `parameters` at line 1 column 127"},
      {"empty server and tool with a note", proc(R"({"action":"a","server_id":"","tool_name":"","parameters":1,"description":"","note":"x"})"), ""},
      {"trigger twice", with(proc(""), R"("trigger":"go")", R"("trigger":"go","trigger":"again")"),
       "duplicate field `trigger` at line 1 column 63"},
      {"steps null", with(proc(""), "[]", "null"), "invalid type: null, expected a sequence at line 1 column 66"},
      {"second value", proc("") + "\n" + proc(""), "trailing characters at line 2 column 1"},
  };
  run_text<Procedure>(cases, parse_procedure, &p);

  // Commands come as a bare list. In array form a command needs all three texts, and an object in
  // place of the list is reported at column 0 because its brace is the first character.
  const std::vector<Case> command_cases = {
      {"array of three texts", R"([["say hi","p","greets"]])", ""},
      {"array of two texts", R"([["say hi","p"]])",
       "invalid length 2, expected struct SkillCommand with 3 elements at line 1 column 15"},
      {"not a list", R"({"trigger":"t"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  run_text<std::vector<SkillCommand>>(command_cases, parse_skill_commands);
}

// These readers take a parsed value, so no expected text has a position. A null at the top is a
// successful read that yields no message or no list.
TEST(RecordOllama, MessageAndModelListCases) {
  struct ValueCase {
    const char* name;
    const char* input;
    std::string error;
  };
  // An object may leave out any message key, as `{}` shows, but the array form must still have
  // three elements. For a tool call's function, arguments is required and may be null: absent and
  // null are different cases.
  const std::vector<ValueCase> messages = {
      {"role and content", R"({"role":"assistant","content":"hi"})", ""},
      {"empty object", "{}", ""},
      {"null message", "null", ""},
      {"tool call without arguments", R"({"tool_calls":[{"function":{"name":"f"}}]})", "missing field `arguments`"},
      {"tool call with null arguments", R"({"tool_calls":[{"function":{"name":"f","arguments":null}}]})", ""},
      {"array form short", R"(["assistant","x"])", "invalid length 2, expected struct OllamaStreamMessage with 3 elements"},
      {"tool call array form short", R"({"tool_calls":[[]]})", "invalid length 0, expected struct OllamaToolCall with 1 element"},
      {"message as text", R"("hi")", "invalid type: string \"hi\", expected struct OllamaStreamMessage"},
  };
  for (const auto& c : messages) {
    auto r = deserialize_ollama_stream_message(json::parse(c.input));
    // Success becomes an empty string, so one comparison covers rows that expect a record and rows
    // that expect an error.
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.name;
  }
  // Null and an empty list both read without error but must stay distinguishable afterwards.
  auto null_calls = deserialize_ollama_stream_message(json::parse(R"({"tool_calls":null})"));
  auto empty_calls = deserialize_ollama_stream_message(json::parse(R"({"tool_calls":[]})"));
  ASSERT_TRUE(null_calls.ok() && empty_calls.ok());
  // The star opens the result and the arrow opens the optional message inside it; a null list
  // leaves tool_calls without a value.
  EXPECT_FALSE((*null_calls)->tool_calls.has_value());
  // An assertion, because the next line looks inside the optional.
  ASSERT_TRUE((*empty_calls)->tool_calls.has_value());
  EXPECT_TRUE((*empty_calls)->tool_calls->empty());
  auto text_args = deserialize_ollama_stream_message(
      json::parse(R"({"tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}}]})"));
  ASSERT_TRUE(text_args.ok());
  // Arguments given as text stay a JSON string; the object written inside that text is not parsed.
  EXPECT_EQ((*text_args)->tool_calls->at(0).function.arguments, json("{\"a\":1}"));
  EXPECT_FALSE(deserialize_ollama_stream_message(json(nullptr))->has_value());

  // size covers the full unsigned 64-bit range, up to 18446744073709551615, and refuses negative
  // and fractional numbers. One entry without size fails the whole list.
  const std::vector<ValueCase> models = {
      {"size zero with extra key", R"([{"name":"m","size":0,"modified_at":"t","digest":"x"}])", ""},
      {"size minus one", R"([{"name":"m","size":-1,"modified_at":"t"}])", "invalid value: integer `-1`, expected u64"},
      {"size one and a half", R"([{"name":"m","size":1.5,"modified_at":"t"}])",
       "invalid type: floating point `1.5`, expected u64"},
      {"largest size", R"([{"name":"m","size":18446744073709551615,"modified_at":"t"}])", ""},
      {"null list", "null", ""},
      {"one bad entry fails the list", R"([{"name":"m","size":1,"modified_at":"t"},{"name":"m"}])",
       "missing field `size`"},
  };
  for (const auto& c : models) {
    auto r = deserialize_ollama_list_model(json::parse(c.input));
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.name;
  }
  auto list = deserialize_ollama_list_model(json::parse(R"([{"name":"m","size":5,"modified_at":"t","x":1}])"));
  ASSERT_TRUE(list.ok() && list->has_value());
  // The unknown key x was skipped on reading, so it does not come back on writing.
  EXPECT_EQ(serialize_ollama_models(**list), R"([{"name":"m","size":5,"modified_at":"t"}])");
  EXPECT_EQ(serialize_ollama_models({}), "[]");
  EXPECT_FALSE(deserialize_ollama_list_model(json(nullptr))->has_value());
}

// The text is strict about types and members, with one difference in duplicates: a repeated
// product key is accepted, a repeated member inside a site is an error.
TEST(RecordClient, StrictCacheTextCases) {
  // The top level has to be an object, even when empty. A site can be an object or a pair; a
  // one-element array is reported at its closing bracket, column 17.
  const std::vector<Case> sites = {
      {"empty object", "{}", ""},
      {"empty array", "[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"extra key skipped", R"({"web":[{"domain":"a.com","name":"A","x":1}]})", ""},
      {"site as pair", R"({"web":[["a.com","A"]]})", ""},
      {"site as one element", R"({"web":[["a.com"]]})",
       "invalid length 1, expected struct Site with 2 elements at line 1 column 17"},
      {"site without name", R"({"web":[{"domain":"a.com"}]})", "missing field `name` at line 1 column 26"},
      {"repeated domain", R"({"web":[{"domain":"a","domain":"b","name":"n"}]})",
       "duplicate field `domain` at line 1 column 30"},
  };
  run_text<SitesByProduct>(sites, parse_sites_by_product);
  // The second `w` replaces the first list completely; the sites are not merged.
  auto later_wins = parse_sites_by_product(R"({"w":[["a","A"]],"w":[]})");
  ASSERT_TRUE(later_wins.ok());
  EXPECT_TRUE(later_wins->at("w").empty());

  // A complete item with eight members, which the catalog cases wrap in brackets. The bracket
  // moves each column one to the right.
  const std::string item = R"({"slug":"s","name":"n","description":"d","color":"#fff","subscribed":true,)"
                           R"("tier_name":"Pro","tier_level":2,"pricing_url":"u"})";
  // 4294967296 is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits; the
  // reader has to refuse it instead. A ninth array element is trailing text, reported where it
  // starts.
  const std::vector<Case> catalog = {
      {"empty list", "[]", ""},
      {"full item", "[" + item + "]", ""},
      {"without color", "[" + with(item, R"("color":"#fff",)", "") + "]",
       "missing field `color` at line 1 column 111"},
      {"tier_level 1.0", "[" + with(item, R"("tier_level":2)", R"("tier_level":1.0)") + "]",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 109"},
      {"tier_level beyond 32 bits", "[" + with(item, R"("tier_level":2)", R"("tier_level":4294967296)") + "]",
       "invalid value: integer `4294967296`, expected i32 at line 1 column 116"},
      {"item array form of nine", R"([["s","n","d","c",true,"t",1,"u",0]])", "trailing characters at line 1 column 34"},
      {"object instead of list", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  run_text<std::vector<ProductCatalogItem>>(catalog, parse_product_catalog);
}

TEST(RecordBusiness, SectionReportInsightUserCases) {
  struct ValueCase {
    const char* name;
    const char* input;
    std::string error;
  };
  // title, content_type and data are required, although data may be null. The last two members
  // have defaults, so three array elements suffice. A default stands in for an absent key only:
  // tier_required set to null is an error.
  const std::vector<ValueCase> sections = {
      {"three keys", R"([{"title":"t","content_type":"text","data":null}])", ""},
      {"tier_required null", R"([{"title":"t","content_type":"text","data":1,"tier_required":null}])",
       "invalid type: null, expected a string"},
      {"array of three", R"([["t","kpi_grid",{"a":1}]])", ""},
      {"array of two", R"([["t","text"]])", "invalid length 2, expected struct ReportSection with 5 elements"},
      {"array of six", R"([["t","text",1,false,"",0]])", "invalid length 6, expected fewer elements in array"},
      {"missing data", R"([{"title":"t","content_type":"text"}])", "missing field `data`"},
      {"not a list", R"({"title":"t"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : sections) {
    auto r = parse_report_sections(json::parse(c.input));
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.name;
  }
  // The same six elements fail differently from text. A parsed array has a known length, so its
  // message says 6; the text reader stops at the sixth element, column 25, and calls it trailing
  // characters.
  auto six_text = parse_report_sections_text(R"([["t","text",1,false,"",0]])");
  ASSERT_FALSE(six_text.ok());
  EXPECT_EQ(six_text.error(), "trailing characters at line 1 column 25");

  auto sec = parse_report_sections(json::parse(R"([{"title":"t","content_type":"text","data":null}])"));
  ASSERT_TRUE(sec.ok());
  // locked and tier_required were absent from the input and are written with their defaults, false
  // and an empty string.
  EXPECT_EQ(serialize_report_sections(*sec),
            R"([{"title":"t","content_type":"text","data":null,"locked":false,"tier_required":""}])");

  // tier_level may be absent, but 2.5 is not rounded. An error inside a section becomes the error
  // of the whole report, with its wording unchanged.
  const std::vector<ValueCase> reports = {
      {"defaults", R"({"product":"p","product_label":"P","report_type":"r","generated_at":"g","sections":[]})", ""},
      {"tier_level 2.5",
       R"({"product":"p","product_label":"P","report_type":"r","generated_at":"g","sections":[],"tier_level":2.5})",
       "invalid type: floating point `2.5`, expected i32"},
      {"bad section fails report",
       R"({"product":"p","product_label":"P","report_type":"r","generated_at":"g","sections":[{"title":1}]})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : reports) {
    auto r = parse_product_report(json::parse(c.input));
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.name;
  }

  auto insights = parse_insights(json::parse(
      R"([{"id":"i","category":"c","title":"t","description":"d","product":"p","impact":"high","suggested_action":null}])"));
  ASSERT_TRUE(insights.ok()) << insights.error();
  // suggested_action was null, which reads as an empty optional.
  EXPECT_FALSE(insights->at(0).suggested_action);
  // Six elements lack the optional last member. Being optional allows null but does not shorten
  // the array form.
  auto short_insight = parse_insights(json::parse(R"([["i","c","t","d","p","high"]])"));
  ASSERT_FALSE(short_insight.ok());
  EXPECT_EQ(short_insight.error(), "invalid length 6, expected struct Insight with 7 elements");

  // The last two members, client_id and client_name, are left empty to see how they are stored.
  AuthUser user{"u", "a@b.c", "Ann", "Lee", std::nullopt, std::nullopt};
  const json stored = auth_user_to_json(user);
  // at() throws when a key is absent, so this also proves that the key is written with a null.
  EXPECT_TRUE(stored.at("client_id").is_null());
  EXPECT_TRUE(stored.at("client_name").is_null());
  EXPECT_EQ(*auth_user_from_json(stored), user);
  // Five of six elements: the optional client_name has to be given in array form too.
  auto short_user = auth_user_from_json(json::parse(R"(["u","e","f","l","cid"])"));
  ASSERT_FALSE(short_user.ok());
  EXPECT_EQ(short_user.error(), "invalid length 5, expected struct AuthUser with 6 elements");
}

TEST(RecordAutomation, TriggerAndActionCases) {
  AutomationTrigger t;
  // Key order is free and unknown keys are skipped whole, nested values included. Key names are
  // case-sensitive, so `Type` counts as unknown and type is then missing. config accepts null or
  // any JSON value but must be present. With both keys absent, type is named, being first in
  // member order.
  const std::vector<Case> triggers = {
      {"type then config", R"({"type":"schedule","config":{"b":1,"a":2}})", "", [&](const char* n) {
         // The keys inside config are sorted on writing, while type stays ahead of config.
         EXPECT_EQ(serialize_automation_trigger(t), R"({"type":"schedule","config":{"a":2,"b":1}})") << n;
       }},
      {"config then type", R"({"config":{},"type":"schedule"})", ""},
      {"null config", R"({"type":"x","config":null})", "",
       [&](const char* n) { EXPECT_TRUE(t.config.is_null()) << n; }},
      {"without config", R"({"type":"x"})", "missing field `config` at line 1 column 12"},
      {"without type", R"({"config":1})", "missing field `type` at line 1 column 12"},
      {"neither", "{}", "missing field `type` at line 1 column 2"},
      {"type twice", R"({"type":"a","type":"b","config":1})", "duplicate field `type` at line 1 column 18"},
      {"capitalised key", R"({"Type":"a","config":1})", "missing field `type` at line 1 column 23"},
      {"third key", R"({"type":"a","config":1,"note":[1,{"x":null}]})", ""},
      {"pair", R"(["a",{"k":1}])", ""},
      {"one element", R"(["a"])", "invalid length 1, expected struct AutomationTrigger with 2 elements at line 1 column 5"},
      {"three elements", R"(["a",1,2])", "trailing characters at line 1 column 8"},
      {"number", "5", "invalid type: integer `5`, expected struct AutomationTrigger at line 1 column 1"},
      {"nothing", " ", "EOF while parsing a value at line 1 column 1"},
  };
  run_text<AutomationTrigger>(triggers, parse_automation_trigger, &t);

  // The second action is a one-element array, so the whole list fails at that array's closing
  // bracket, column 30.
  const std::vector<Case> actions = {
      {"empty list", "[]", ""},
      {"object instead", R"({"type":"a","config":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"action pair too short", R"([{"type":"a","config":1},["b"]])",
       "invalid length 1, expected struct AutomationAction with 2 elements at line 1 column 30"},
  };
  run_text<std::vector<AutomationAction>>(actions, parse_automation_actions);
}

}  // namespace
}  // namespace orlo::records
