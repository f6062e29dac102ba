// orlo-desktop-testhost: the program as tests drive it against local fakes. The same run() as
// orlo-desktop, after its test facilities: `--overrides FILE` applies a JSON object of
// BuildConfig values (origins, time-outs), and the loopback host gains POST /dialog-answers,
// whose JSON values the next file dialogs answer in order, and POST /native-speech, whose
// {type, text} the back end emits as a recogniser result. Built beside the program, never
// installed.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/run.hpp"
#include "shell/app.hpp"
#include "shell/dialog_queue.hpp"
#include "speech/pipeline.hpp"
#include "testhost/overrides.hpp"

int main(int argc, char** argv) {
  orlo::core::TestFacilities test;
  std::vector<char*> args{argv[0]};
  for (int i = 0; i < argc; ++i) test.restart_argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--overrides") {
      args.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "--overrides needs a file\n");
      return 2;
    }
    if (orlo::Status s = orlo::testhost::apply_overrides_file(argv[++i], orlo::build_config()); !s) {
      std::fprintf(stderr, "invalid overrides: %s\n", s.error().c_str());
      return 2;
    }
  }
  test.loopback_routes.emplace("/dialog-answers", [](nlohmann::json answer) -> orlo::Result<nlohmann::json> {
    orlo::shell::dialog_queue().push(std::move(answer));
    return nlohmann::json(nullptr);
  });
  // No microphone or recognition model exists where tests run: a test speaks through this.
  auto app = std::make_shared<std::weak_ptr<orlo::shell::App>>();
  test.on_app = [app](const std::shared_ptr<orlo::shell::App>& built) { *app = built; };
  test.loopback_routes.emplace(
      "/native-speech", [app](nlohmann::json result) -> orlo::Result<nlohmann::json> {
        static const std::set<std::string> kTypes{"interim", "final", "status", "error"};
        if (!result.is_object() || !result.contains("type") || !result["type"].is_string() ||
            !kTypes.contains(result["type"].get<std::string>()) || !result.contains("text") ||
            !result["text"].is_string())
          return orlo::fail("expected {\"type\": \"interim\"|\"final\"|\"status\"|\"error\", \"text\": text}");
        auto target = app->lock();
        if (!target) return orlo::fail("the application is not running");
        orlo::speech::emit_native_speech(*target, result["type"].get<std::string>(), result["text"].get<std::string>());
        return nlohmann::json(nullptr);
      });
  args.push_back(nullptr);
  return orlo::core::run(static_cast<int>(args.size() - 1), args.data(), test);
}
