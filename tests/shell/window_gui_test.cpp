// The window host driven from a real page in WebKit: the page posts calls through the script
// message handler and reads replies, events and a hostile payload as data. Needs a display;
// tests/e2e/window_smoke.sh runs it under Xvfb, one process per test.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using namespace orlo::shell;

// Compresses `in` with one call. The buffer starts at the encoder's worst-case size; `n` goes in
// as that capacity and comes back as the number of bytes written, so the resize() drops a tail
// that would otherwise count as part of the asset.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  size_t n = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Each piece could break a carelessly built script: the quotes, backtick and backslash end or bend
// a literal, ${x} is a template substitution, U+2028 and U+2029 are line terminators to older
// engines, and a raw newline may not stand in a quoted string.
const std::string kHostile = "\"'`</script><script>alert(1)</script>\\\u2028\u2029${x}\n end";

// The page: no inline script (the policy forbids it), one script from our origin.
const char* kIndex = R"(<!doctype html><html><head><script src="/probe.js"></script></head>
<body><a id="out" href="https://example.com/docs" target="_blank"><span id="inner">docs</span></a></body></html>)";

// The probe awaits each reply by its id before the next call and gathers the answers in `seen`.
// `placeholder` is read before defineProperty(), so it shows what the host had put there before
// the page's script ran. The click is followed by a 200 ms pause before `report`, which leaves the
// link time to reach the plugin, since the report ends the run.
const char* kProbe = R"JS(
(function () {
  const post = (m) => window.webkit.messageHandlers.orlo.postMessage(JSON.stringify(m));
  const seen = { replies: {}, events: [], placeholder: typeof window.__orlo_host };
  let nextId = 1;
  const pending = {};
  const call = (cmd, args) => new Promise((resolve) => {
    const id = nextId++;
    pending[id] = resolve;
    post({ kind: 'invoke', id, cmd, args });
  });
  // What the page's bridge does: install its own host callbacks over the placeholder.
  Object.defineProperty(window, '__orlo_host', { value: Object.freeze({
    reply(text) { const m = JSON.parse(text); if (pending[m.id]) { pending[m.id](m); delete pending[m.id]; } },
    event(text) { seen.events.push(JSON.parse(text)); },
    channel(text) {},
  }), configurable: false, writable: false });
  document.addEventListener('DOMContentLoaded', async () => {
    seen.replies.hostile = await call('hostile', {});
    seen.replies.emit = await call('emit_hostile', {});
    seen.replies.platform = await call('plugin:os|platform', {});
    seen.replies.acl = await call('plugin:os|hostname', {});
    seen.replies.unknown = await call('no_such_command', {});
    // Malformed: no command name; the reply still comes back with the id.
    seen.replies.malformed = await new Promise((resolve) => {
      pending[100] = resolve;
      window.webkit.messageHandlers.orlo.postMessage('{"kind":"invoke","id":100,"args":{}}');
    });
    document.getElementById('inner').click();  // a _blank link: goes to plugin:shell|open
    setTimeout(() => call('report', { seen, url: location.href }), 200);
  });
})();
)JS";

// Stands in for the desktop's opener, so that the test starts no browser.
class RecordingShell : public Plugin {
 public:
  // The name routes the page's plugin:shell|open to this class.
  std::string name() const override { return "shell"; }
  // Returning false declines the command and leaves the invocation unanswered; for `open` the
  // target is recorded and the page gets a null value.
  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "open") return false;
    std::lock_guard lk(mu);
    opened.push_back(inv.args.value("path", std::string()));
    inv.resolve(nullptr);
    return true;
  }
  std::mutex mu;
  std::vector<std::string> opened;
};

TEST(WindowGui, BridgeCarriesCallsRepliesAndEventsAsData) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs a display; run under xvfb-run (tests/e2e/window_smoke.sh)";
  orlo::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);

  // The asset table holds pointers into these strings, not copies, so they are static and must be
  // filled before the table is.
  static const std::string index_br = brotli(kIndex), probe_br = brotli(kProbe);
  static const EmbeddedAsset assets[] = {
      {"/index.html", {reinterpret_cast<const unsigned char*>(index_br.data()), index_br.size()}},
      {"/probe.js", {reinterpret_cast<const unsigned char*>(probe_br.data()), probe_br.size()}},
  };
  AppContext ctx;
  ctx.product_name = "ORLO Desktop";
  ctx.version = "1.0.2-beta";
  ctx.identifier = "ca.vantel.orlo-desktop.test";
  ctx.window = {.label = "main", .url = "index.html", .title = "ORLO Desktop", .width = 900, .height = 768,
                .min_width = 900, .min_height = 768};
  ctx.csp = "default-src 'self'";
  // plugin:os|hostname is absent, which is what makes the `acl` call fail; the commands of
  // invoke_handler() need no entry here.
  ctx.grants = {"plugin:os|platform", "plugin:shell|open"};
  ctx.assets.emplace(std::span<const EmbeddedAsset>(assets), std::vector<std::string>{});

  json report;
  auto recorder = std::make_unique<RecordingShell>();
  // Taken before the move below empties `recorder`, and read after the run while `app` is still in
  // scope.
  RecordingShell* shell = recorder.get();
  auto built = AppBuilder()
                   .plugin(std::move(recorder))
                   .plugin(os_plugin())
                   .invoke_handler([&](Invocation& inv) {
                     if (inv.command == "hostile") return inv.resolve({{"text", kHostile}}), true;
                     if (inv.command == "emit_hostile") {
                       inv.app->emit("probe-event", {{"text", kHostile}});
                       return inv.resolve(true), true;
                     }
                     // The arguments are copied out before exit(0), which makes run() return 0 and
                     // lets the checks begin.
                     if (inv.command == "report") {
                       report = inv.args;
                       inv.resolve(nullptr);
                       inv.app->exit(0);
                       return true;
                     }
                     return false;
                   })
                   .build(std::move(ctx));
  ASSERT_TRUE(built);
  auto app = *built;
  // A page that never reports ends the test instead of hanging it.
  g_timeout_add_seconds(30, [](gpointer p) { static_cast<App*>(p)->exit(3); return G_SOURCE_REMOVE; }, app.get());
  // run() blocks until exit() is called: 0 comes from `report`, 3 from the timer. The ASSERT stops
  // the test in the second case, as `report` would still be null.
  ASSERT_EQ(app->run(RunOptions{}), 0) << "the page did not report in time";

  const json& seen = report["seen"];
  EXPECT_EQ(report["url"], "orlo://localhost/index.html");
  EXPECT_EQ(seen["placeholder"], "object");
  // The id is 1 because nextId starts there and `hostile` is the first call.
  EXPECT_EQ(seen["replies"]["hostile"], (json{{"id", 1}, {"ok", true}, {"value", {{"text", kHostile}}}}));
  EXPECT_EQ(seen["replies"]["emit"]["value"], true);
  ASSERT_EQ(seen["events"].size(), 1u);
  EXPECT_EQ(seen["events"][0], (json{{"event", "probe-event"}, {"payload", {{"text", kHostile}}}}));
  EXPECT_EQ(seen["replies"]["platform"]["value"], "linux");
  EXPECT_EQ(seen["replies"]["acl"]["ok"], false);
  EXPECT_EQ(seen["replies"]["acl"]["value"], "Command plugin:os|hostname not allowed by ACL");
  EXPECT_EQ(seen["replies"]["unknown"]["value"], "Command no_such_command not found");
  // Sent under id 100, clear of the few ids that nextId hands out; the promise settles only if the
  // host read the id from a message it refused.
  EXPECT_EQ(seen["replies"]["malformed"]["ok"], false);
  std::lock_guard lk(shell->mu);
  EXPECT_EQ(shell->opened, std::vector<std::string>{"https://example.com/docs"});
}

}  // namespace
