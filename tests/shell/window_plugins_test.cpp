// The desktop plugins answered without a window: operating-system facts, dialogs answered
// from the dialog queue, and the opener's refusals.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "shell/dialog_queue.hpp"
#include "shell/plugins.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"

namespace {

using json = nlohmann::json;
using namespace orlo::shell;
using orlo::testing::RecordedReply;

// Calls `command` of `plugin` directly and returns (ok, value).
std::pair<bool, json> call(Plugin& plugin, const std::string& command, json args = json::object()) {
  orlo::testing::TempDir dir;
  auto app = orlo::testing::make_test_app(dir);
  auto rec = std::make_shared<RecordedReply>();
  auto inv = orlo::testing::make_invocation("plugin:" + plugin.name() + "|" + command, std::move(args), rec, app);
  // Goes straight to handle(), so grants play no part here. The reply is waited for, as it may
  // come after handle() has returned.
  EXPECT_TRUE(plugin.handle(command, inv)) << command;
  EXPECT_TRUE(rec->wait());
  // A reply that was never recorded counts as a failure.
  return {rec->ok.value_or(false), rec->value};
}

TEST(PluginOs, ReportsLinuxFacts) {
  auto os = os_plugin();
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  struct Case {
    const char* command;
    json expected;
  };
  // The expected version is the kernel release from uname(), so it follows the machine the test
  // runs on.
  const Case cases[] = {{"platform", "linux"}, {"os_type", "linux"},        {"family", "unix"},
                        {"exe_extension", ""}, {"version", u.release},      {"arch", "x86_64"}};
  for (const auto& c : cases) {
    // The table's fixed arch holds only on x86_64; elsewhere that one case is skipped.
    if (std::string(c.command) == "arch" && std::string(u.machine) != "x86_64") continue;
    auto [ok, value] = call(*os, c.command);
    EXPECT_TRUE(ok) << c.command;
    EXPECT_EQ(value, c.expected) << c.command;
  }
  ::setenv("LC_ALL", "fr_CA.UTF-8", 1);
  // The POSIX name fr_CA.UTF-8 becomes the language tag fr-CA: the encoding is dropped and the
  // underscore turns into a hyphen. LC_ALL overrides the other locale variables, so the machine's
  // own settings do not matter.
  EXPECT_EQ(call(*os, "locale").second, "fr-CA");
  ::unsetenv("LC_ALL");
  orlo::shell::Invocation unused;
  EXPECT_FALSE(os->handle("hostname", unused));
}

TEST(PluginDialog, WithoutAWindowAnswersFromTheQueue) {
  auto dialog = dialog_plugin();
  // Answers leave the queue in the order pushed: the string goes to the first `open`, the array to
  // the second, and nothing is left for `save`.
  dialog_queue().push("/home/user/pack.json");
  dialog_queue().push(json::array({"/a", "/b"}));
  EXPECT_EQ(call(*dialog, "open", {{"options", {{"title", "Import"}}}}).second, "/home/user/pack.json");
  EXPECT_EQ(call(*dialog, "open", {{"options", {{"multiple", true}}}}).second, json::array({"/a", "/b"}));
  auto [ok, value] = call(*dialog, "save", {{"options", json::object()}});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null()) << "an empty queue answers as a cancelled dialog";
}

TEST(PluginShell, RefusesTargetsOutsideThePattern) {
  orlo::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  AppContext ctx;
  ctx.plugin_settings["shell"] = {{"open", true}};
  auto app = AppBuilder().plugin(shell_plugin()).build(std::move(ctx));
  ASSERT_TRUE(app);
  auto* shell = (*app)->plugin("shell");
  for (const char* target : {"file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)", "https://"}) {
    auto [ok, value] = call(*shell, "open", {{"path", target}});
    EXPECT_FALSE(ok) << target;
    EXPECT_EQ(value, std::string("Not allowed to open path ") + target);
  }
  // A call without a path is answered with a refusal too, not left waiting.
  auto [ok, value] = call(*shell, "open", json::object());
  EXPECT_FALSE(ok);
}

TEST(PluginNotification, PermissionIsAlwaysGranted) {
  auto n = notification_plugin();
  EXPECT_EQ(call(*n, "is_permission_granted").second, true);
  EXPECT_EQ(call(*n, "request_permission").second, "granted");
  EXPECT_FALSE(call(*n, "notify", {{"options", json::object()}}).first) << "nothing to show";
}

}  // namespace
