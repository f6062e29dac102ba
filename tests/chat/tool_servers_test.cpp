// The running servers' tools as the model is offered them: names made distinct where servers
// share one, calls and approvals that go to the server the model chose, and answers without
// text told for what they hold.
#include "chat/tool_servers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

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

// Whether `name` is `pattern` with each "#" a hexadecimal digit.
bool matches(const std::string& name, const std::string& pattern) {
  // Equal lengths come first: the loop reads the pattern at the name's index, and a name with
  // anything after the hash must not pass. An empty pattern matches just an empty name.
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] == '#' ? std::string_view("0123456789abcdef").find(name[i]) == std::string_view::npos
                          : name[i] != pattern[i])
      return false;
  return true;
}

bool fits_providers(const std::string& name) {
  // Static, so the expression is compiled on the first call only. It admits 1 to 64 characters, so
  // an empty name fails here and callers have to skip those beforehand.
  static const std::regex rule("^[a-zA-Z0-9_-]{1,64}$");
  return std::regex_match(name, rule);
}

// Each row gives offered_tool_names a list of (server id, tool name) pairs and expects one name
// back per pair, at the same position. The hash digits are matched by shape, not by value, so a
// change of hash keeps the rows valid as long as it stays six lower-case hexadecimal digits.
TEST(ToolServers, OfferedNamesFitTheProvidersAndStayDistinctAndReadable) {
  using Tools = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Tools tools;
    std::vector<std::string> expected;  // "######": the short hash
  };
  // Seven characters with its underscore, which leaves 57 of the 64 for the readable part: a name
  // of 70 t's is cut to 57 of them, and 57 + 7 = 64.
  const std::string h = "_######";
  // Both ids are too long to keep whole, and their end is what survives. For made_id the tool name
  // takes 40, "__" 2 and the hash 7, leaving 15 for the id: ten x's and "-aaa1" or "-bbb2", the
  // part that tells the two apart.
  const std::string long_id(70, 'k'), made_id = "ext-github-" + std::string(50, 'x');
  // w61 and w62 would fit on their own but not behind an id: "aa-1__" and 61 letters make 67. The
  // short id stays whole and the tool name gives way, so 6 + 51 + 7 = 64, and for "1a__" 4 + 53 +
  // 7 = 64.
  const std::string w61(61, 'w'), w62(62, 'w'), t40(40, 't'), t70(70, 't');
  // A name that needs no change keeps its plain form, and the made one takes the hash, wherever
  // they stand in the list: "a_b" of server t stays while "a.b" and "a/b" before it are marked. A
  // tool that one server lists twice gets an empty name the second time.
  const std::vector<Case> cases = {
      {"names of one server each stay plain", {{"a", "x"}, {"b", "y-2"}}, {"x", "y-2"}},
      {"a shared name is made per server",
       {{"fs-a", "write_file"}, {"fs-b", "write_file"}, {"fs-a", "read_file"}},
       {"fs-a__write_file", "fs-b__write_file", "read_file"}},
      {"a name over 64 characters is cut and marked", {{"s", t70}}, {std::string(57, 't') + h}},
      {"a dot, a slash and a blank become _", {{"s", "files.read"}, {"s", "fs/list"}, {"s", "send mail"}},
       {"files_read", "fs_list", "send_mail"}},
      {"a letter beyond ASCII is one _", {{"s", "café_menü"}}, {"caf__men_"}},
      {"names alike once cleaned", {{"s", "a.b"}, {"s", "a/b"}, {"t", "a_b"}}, {"a_b" + h, "a_b" + h, "a_b"}},
      {"an id's other characters become _", {{"my server.v2", "t"}, {"x", "t"}}, {"my_server_v2__t", "x__t"}},
      {"ids alike once cleaned", {{"a.b", "t"}, {"a b", "t"}}, {"a_b__t", "a_b__t" + h}},
      {"a made name never hides a plain one", {{"a", "x"}, {"b", "x"}, {"c", "a__x"}}, {"a__x" + h, "b__x", "a__x"}},
      {"names of the built-ins' kind", {{"s", "orlo_read_file"}, {"s", "orlo_new"}, {"s", "orlo.x"}},
       {"s__orlo_read_file", "s__orlo_new", "s__orlo_x"}},
      {"a name one server lists twice", {{"s", "x"}, {"s", "x"}}, {"x", ""}},
      {"an empty name", {{"s", ""}}, {"s__" + h}},
      {"an empty id", {{"", "t"}, {"b", "t"}}, {"server__t", "b__t"}},
      {"a long id gives way from its start", {{long_id, "tool"}, {"b", "tool"}},
       {std::string(51, 'k') + "__tool" + h, "b__tool"}},
      {"long ids alike at their start keep the end that tells them apart",
       {{made_id + "-aaa1", t40}, {made_id + "-bbb2", t40}},
       {std::string(10, 'x') + "-aaa1__" + t40 + h, std::string(10, 'x') + "-bbb2__" + t40 + h}},
      {"short ids before a long shared name stay whole", {{"aa-1", w61}, {"bb-1", w61}},
       {"aa-1__" + std::string(51, 'w') + h, "bb-1__" + std::string(51, 'w') + h}},
      {"ids that differ at their start, before a name at the limit", {{"1a", w62}, {"2a", w62}},
       {"1a__" + std::string(53, 'w') + h, "2a__" + std::string(53, 'w') + h}},
  };
  for (const Case& c : cases) {
    // The second argument holds the names already taken by built-ins. "orlo_new" isn't among them
    // and still gets its server's id, so the orlo_ beginning alone is enough, also when it appears
    // only after cleaning, as in "orlo.x".
    const auto names = offered_tool_names(c.tools, {"orlo_read_file"});
    ASSERT_EQ(names.size(), c.expected.size()) << c.what;
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(matches(names[i], c.expected[i])) << c.what << ": " << names[i] << " for " << c.expected[i];
      if (names[i].empty()) continue;
      EXPECT_TRUE(fits_providers(names[i])) << c.what << ": " << names[i];
      // Needed beside the pattern check, which can't see a clash: "a.b" and "a/b" both expect
      // "a_b_######" and would both match even if they got the same digits.
      EXPECT_TRUE(distinct.insert(names[i]).second) << c.what << ": " << names[i] << " given twice";
    }
  }
}

// Follows one answer through tool_result_from_response and tool_outcome. Each content item becomes
// a line in its original order, and a text item without text adds none. Sizes are those of the
// decoded data: "iVBORw0KGgo=" has 12 base64 characters with one pad, so 9 - 1 = 8 bytes, and
// "AAECAw==" gives 6 - 2 = 4.
TEST(ToolServers, ContentWithoutTextIsNamedForTheModelAndEmbeddedTextIsPassed) {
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
            "# Hello\n"
            "[embedded resource left out: file:///r/c.bin, 4 bytes]\n"
            "[hologram content left out]")
      << "structured content beside texts is theirs: not told again";
  EXPECT_TRUE(outcome.is_error);
  // An answer of an image alone no longer reads as an empty one.
  const json image_only = json::parse(R"({"result":{"content":[{"type":"image","data":"AA==","mimeType":"image/gif"}]}})");
  EXPECT_EQ(tool_outcome(mcp::tool_result_from_response(image_only)), (ToolOutcome{"[image left out: image/gif, 1 byte]", false}));
  // With no content items at all, the structured part is mentioned by the length of its compact
  // JSON: {"t":21} is 8 characters.
  const json structured_only = json::parse(R"({"result":{"content":[],"structuredContent":{"t":21}}})");
  EXPECT_EQ(tool_outcome(mcp::tool_result_from_response(structured_only)).result,
            "[structured content left out: 8 bytes of JSON]");
}

// Two published filesystem servers on two folders, as a user sets them up.
class TwoFolders : public ::testing::Test {
 protected:
  // The folders are made before the servers start, because each server is handed its own as an
  // argument. Registering a server under its id in McpState is what lets collect_available_tools
  // find it and a call reach it.
  void SetUp() override {
    for (const char* name : {"root-a", "root-b"}) std::filesystem::create_directories(t.dir.path() / name);
    for (auto [id, folder] : {std::pair{"fs-a", "root-a"}, std::pair{"fs-b", "root-b"}}) {
      auto started = mcp::start_mcp_server(
          testing::node_server(id, {testing::npm_server("server-filesystem"), (t.dir.path() / folder).string()}), {});
      // Checked before the result is dereferenced. A failure ends SetUp and skips the test body,
      // but gtest still runs TearDown, which stops a server registered earlier.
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
  const OfferedTools offered = collect_available_tools(*t.app);
  std::vector<std::string> names;
  for (const auto& tool : offered.tools) names.push_back(tool.name);
  for (const char* name : {"fs-a__write_file", "fs-b__write_file", "fs-a__list_directory", "fs-b__list_directory"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), "write_file"), names.end()) << "no name of two servers is offered plain";

  const std::string target = (t.dir.path() / "root-b" / "note.txt").string();
  TurnContext turn{*t.app, "conv", nullptr};
  // Without the routes of this same collection the turn couldn't tell which server
  // "fs-b__write_file" stands for.
  turn.routes = offered.routes;
  // The call blocks until its approval question is answered, so it runs on another thread while
  // this one approves. The lambda refers to turn and target, which must be declared before the
  // future: its destructor waits for the thread, and they have to outlive that.
  auto done = std::async(std::launch::async, [&] {
    return handle_tool_call(turn, "fs-b__write_file", {{"path", target}, {"content", "into b"}});
  });
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1));
  const json asked = t.events->named("approval-requested").at(0);
  EXPECT_EQ(asked["server_id"], "fs-b") << "the question names the server that will run the tool";
  EXPECT_EQ(asked["tool_name"], "write_file") << "the question names the tool by its own name";
  ASSERT_TRUE(approve_action(*t.app, asked["id"].get<std::string>()).ok());
  // Waits for the call to finish, so the file is read only after the server has answered.
  const ToolOutcome wrote = done.get();
  EXPECT_FALSE(wrote.is_error) << wrote.result;
  EXPECT_EQ(testing::read_whole_file(target), "into b");

  // A reading tool is judged by its own name: it runs without a question, on its own server.
  const ToolOutcome listed = handle_tool_call(turn, "fs-a__list_directory", {{"path", (t.dir.path() / "root-a").string()}});
  EXPECT_FALSE(listed.is_error) << listed.result;
  // note.txt was written to root-b, so finding it here would mean the listing came from the other
  // server's folder.
  EXPECT_EQ(listed.result.find("note.txt"), std::string::npos) << listed.result;
  EXPECT_EQ(t.events->named("approval-requested").size(), 1u);
}

}  // namespace
}  // namespace orlo::chat
