// The running servers' tools as the model is offered them: names made distinct where servers
// share one, calls and approvals that go to the server the model chose, and answers without
// text told for what they hold.
#include "chat/tool_servers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "chat/approvals.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat/turn.hpp"
#include "chat_test_app.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/start.hpp"
#include "mcp/mcp_fixture.hpp"
#include "support/read_back.hpp"

namespace orlo::chat {
namespace {

using json = nlohmann::json;

TEST(ToolServers, OfferedNamesAreDistinctOnlyWhereServersShareOne) {
  using Tools = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Tools tools;
    std::vector<std::string> expected;
  };
  const std::string long_id(70, 'k');
  const std::string made_id = "ext-github-" + std::string(50, 'x'), tool40(40, 't'), tool62(62, 'w');
  const std::vector<Case> cases = {
      {"names of one server each stay plain", {{"a", "x"}, {"b", "y"}}, {"x", "y"}},
      {"a shared name is made per server",
       {{"fs-a", "write_file"}, {"fs-b", "write_file"}, {"fs-a", "read_file"}},
       {"fs-a__write_file", "fs-b__write_file", "read_file"}},
      {"an id's other characters become _", {{"my server.v2", "t"}, {"x", "t"}}, {"my_server_v2__t", "x__t"}},
      {"a made name never hides a plain one", {{"a", "x"}, {"b", "x"}, {"c", "a__x"}}, {"a__x_2", "b__x", "a__x"}},
      {"ids alike once cleaned", {{"a.b", "t"}, {"a b", "t"}}, {"a_b__t", "a_b__t_2"}},
      {"names of the built-ins' kind", {{"s", "orlo_read_file"}, {"s", "orlo_new"}}, {"s__orlo_read_file", "s__orlo_new"}},
      {"a name one server lists twice", {{"s", "x"}, {"s", "x"}}, {"x", ""}},
      {"a long id is cut to fit 64", {{long_id, "tool"}, {"b", "tool"}}, {std::string(58, 'k') + "__tool", "b__tool"}},
      {"an empty id", {{"", "t"}, {"b", "t"}}, {"server__t", "b__t"}},
      {"long ids alike at their start keep the end that tells them apart",
       {{made_id + "-aaa1", tool40}, {made_id + "-bbb2", tool40}},
       {std::string(17, 'x') + "-aaa1__" + tool40, std::string(17, 'x') + "-bbb2__" + tool40}},
      {"a name at the limit, its count too, stays within 64",
       {{"1a", tool62}, {"2a", tool62}},
       {"a__" + std::string(61, 'w'), "a__" + std::string(59, 'w') + "_2"}},
  };
  for (const Case& c : cases) {
    const auto names = offered_tool_names(c.tools, {"orlo_read_file"});
    EXPECT_EQ(names, c.expected) << c.what;
    for (const std::string& n : names) EXPECT_LE(n.size(), 64u) << c.what;
  }
}

TEST(ToolServers, ContentWithoutTextIsNamedForTheModel) {
  const json response = json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"content":[
    {"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"},
    {"type":"text","text":"caption"},
    {"type":"audio","data":"AAAA","mimeType":"audio/wav"},
    {"type":"resource_link","uri":"file:///r/a.txt","name":"a","mimeType":"text/plain","size":120},
    {"type":"resource","resource":{"uri":"file:///r/b.md","mimeType":"text/markdown","text":"# Hello"}},
    {"type":"resource","resource":{"uri":"file:///r/c.bin","blob":"AAECAw=="}},
    {"type":"hologram"},
    {"type":"text"}
  ],"structuredContent":{"t":21},"isError":true}})");
  const ToolOutcome outcome = tool_outcome(mcp::tool_result_from_response(response));
  EXPECT_EQ(outcome.result,
            "[image left out: image/png, 8 bytes]\n"
            "caption\n"
            "[audio left out: audio/wav, 3 bytes]\n"
            "[resource link left out: file:///r/a.txt, text/plain, 120 bytes]\n"
            "[embedded resource left out: file:///r/b.md, text/markdown, 7 bytes]\n"
            "[embedded resource left out: file:///r/c.bin, 4 bytes]\n"
            "[hologram content left out]")
      << "structured content beside texts is theirs: not told again";
  EXPECT_TRUE(outcome.is_error);
  // An answer of an image alone no longer reads as an empty one.
  const json image_only = json::parse(R"({"result":{"content":[{"type":"image","data":"AA==","mimeType":"image/gif"}]}})");
  EXPECT_EQ(tool_outcome(mcp::tool_result_from_response(image_only)), (ToolOutcome{"[image left out: image/gif, 1 byte]", false}));
  const json structured_only = json::parse(R"({"result":{"content":[],"structuredContent":{"t":21}}})");
  EXPECT_EQ(tool_outcome(mcp::tool_result_from_response(structured_only)).result,
            "[structured content left out: 8 bytes of JSON]");
}

// Two published filesystem servers on two folders, as a user sets them up.
class TwoFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"root-a", "root-b"}) std::filesystem::create_directories(t.dir.path() / name);
    for (auto [id, folder] : {std::pair{"fs-a", "root-a"}, std::pair{"fs-b", "root-b"}}) {
      auto started = mcp::start_mcp_server(
          testing::node_server(id, {testing::npm_server("server-filesystem"), (t.dir.path() / folder).string()}), {});
      ASSERT_TRUE(started) << started.error();
      (*t.app->state<mcp::McpState>().servers.lock())[id] = *started;
    }
  }
  void TearDown() override {
    for (auto& [id, server] : *t.app->state<mcp::McpState>().servers.lock()) server->stop();
  }

  testing::ChatTestApp t;
};

TEST_F(TwoFolders, EachServersToolIsOfferedAndCalledWhereTheModelChose) {
  std::vector<std::string> names;
  for (const auto& tool : collect_available_tools(*t.app)) names.push_back(tool.name);
  for (const char* name : {"fs-a__write_file", "fs-b__write_file", "fs-a__list_directory", "fs-b__list_directory"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), "write_file"), names.end()) << "no name of two servers is offered plain";

  const std::string target = (t.dir.path() / "root-b" / "note.txt").string();
  TurnContext turn{*t.app, "conv", nullptr};
  auto done = std::async(std::launch::async, [&] {
    return handle_tool_call(turn, "fs-b__write_file", {{"path", target}, {"content", "into b"}});
  });
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1));
  const json asked = t.events->named("approval-requested").at(0);
  EXPECT_EQ(asked["server_id"], "fs-b") << "the question names the server that will run the tool";
  EXPECT_EQ(asked["tool_name"], "fs-b__write_file");
  ASSERT_TRUE(approve_action(*t.app, asked["id"].get<std::string>()).ok());
  const ToolOutcome wrote = done.get();
  EXPECT_FALSE(wrote.is_error) << wrote.result;
  EXPECT_EQ(testing::read_whole_file(target), "into b");

  // A reading tool is judged by its own name: it runs without a question, on its own server.
  const ToolOutcome listed = handle_tool_call(turn, "fs-a__list_directory", {{"path", (t.dir.path() / "root-a").string()}});
  EXPECT_FALSE(listed.is_error) << listed.result;
  EXPECT_EQ(listed.result.find("note.txt"), std::string::npos) << listed.result;
  EXPECT_EQ(t.events->named("approval-requested").size(), 1u);
}

}  // namespace
}  // namespace orlo::chat
