/*
 * Checks which tools the model is offered. builtin_tools() is held against a JSON fixture entry by
 * entry, in order; collect_available_tools() is run on an app without servers and then with three
 * added, to pin the order of the list, the names made for clashing tools and the route each server
 * tool's name stands for. Adding or reordering built-ins therefore means changing the fixture too,
 * and perhaps the fixed positions used in the tests.
 */
#include "chat/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chat_test_app.hpp"
#include "listed_server.hpp"

namespace orlo::chat {
namespace {

using json = nlohmann::json;

// A file that can't be opened leaves the text empty, and json::parse throws on empty text, so a
// missing fixture fails the test instead of passing as an empty list.
json fixture(const std::string& name) {
  std::ifstream in(std::string(ORLO_SOURCE_DIR) + "/tests/chat/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

std::vector<std::string> names(const std::vector<mcp::McpTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

TEST(ToolCatalogue, BuiltinDeclarationsMatchTheCatalogue) {
  const json expected = fixture("builtin_tools.json");
  const auto tools = builtin_tools();
  // Has to end the test on a mismatch, since the loop reads both lists at the same index.
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, expected[i].at("name")) << i;
    EXPECT_EQ(tools[i].description, expected[i].at("description")) << tools[i].name;
    // Compared as written: keys in byte order, integers as integers.
    EXPECT_EQ(tools[i].input_schema.dump(), expected[i].at("input_schema").dump()) << tools[i].name;
  }
  EXPECT_EQ(tools[11].input_schema.dump(), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(tools[14].input_schema["properties"]["progress"].dump(),
            R"j({"description":"Percentage complete (0-100)","maximum":100,"minimum":0,"type":"integer"})j");
}

TEST(ToolCatalogue, ServerToolsComeFirstAndEveryNameOnce) {
  testing::ChatTestApp t;
  const OfferedTools none = collect_available_tools(*t.app);
  EXPECT_EQ(none.tools, builtin_tools()) << "no running server: just the built-ins";
  EXPECT_TRUE(none.routes.empty());

  testing::add_server(*t.app, "a-files", {"read_text", "orlo_write_file", "shared", "orlo_extra"});
  testing::add_server(*t.app, "b-empty", {});
  testing::add_server(*t.app, "c-mail", {"send_email", "shared"});
  const OfferedTools offered = collect_available_tools(*t.app);
  const auto& tools = offered.tools;
  // The tools of a-files come first, then those of c-mail, each in listed order; b-empty adds
  // nothing. "shared" is made per server because two list it, and the orlo_ names carry their
  // server's id, which leaves the plain ones to the built-ins appended below.
  auto expected = std::vector<std::string>{"read_text",          "a-files__orlo_write_file", "a-files__shared",
                                           "a-files__orlo_extra", "send_email",               "c-mail__shared"};
  for (const auto& b : builtin_tools()) expected.push_back(b.name);
  EXPECT_EQ(names(tools), expected);
  EXPECT_EQ(tools[5].description, "from c-mail") << "each server's tool keeps its own declaration";
  auto builtin_write = std::find_if(tools.begin(), tools.end(), [](auto& x) { return x.name == "orlo_write_file"; });
  EXPECT_EQ(builtin_write->description, builtin_tools()[2].description) << "the built-in wins its name";
  // Each server tool's offered name stands for its server and its own name; no built-in is routed.
  EXPECT_EQ(offered.routes, (OfferedRoutes{{"read_text", {"a-files", "read_text"}},
                                           {"a-files__orlo_write_file", {"a-files", "orlo_write_file"}},
                                           {"a-files__shared", {"a-files", "shared"}},
                                           {"a-files__orlo_extra", {"a-files", "orlo_extra"}},
                                           {"send_email", {"c-mail", "send_email"}},
                                           {"c-mail__shared", {"c-mail", "shared"}}}));
}

}  // namespace
}  // namespace orlo::chat
