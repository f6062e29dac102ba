// orlo-desktop-testhost: the program as tests drive it against local fakes. The same run() as
// orlo-desktop, after two test facilities: `--overrides FILE` applies a JSON object of
// BuildConfig values (origins, time-outs), and the loopback host gains POST /dialog-answers,
// whose JSON values the next file dialogs answer in order. Built beside the program, never
// installed.
#include <cstdio>
#include <string>
#include <vector>

#include "core/run.hpp"
#include "shell/dialog_queue.hpp"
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
  args.push_back(nullptr);
  return orlo::core::run(static_cast<int>(args.size() - 1), args.data(), test);
}
