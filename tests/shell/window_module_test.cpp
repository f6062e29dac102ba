// The window module travels inside the executable and carries the build's identity: the
// program loads its own module, and refuses one of another build with exit 101's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "build_id.h"
#include "shell/window_module.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orlo::testing::TempDir;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_executable(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, fs::perms::owner_all);
}

// An identity of the same length as this build's, for "another build".
std::string other_build_id() {
  std::string id = ORLO_BUILD_ID;
  for (auto i = id.find('+') + 1; i < id.size(); ++i) id[i] = id[i] == 'e' ? 'd' : 'e';
  return id;
}

// Replaces every occurrence of this build's identity in `bytes` for which `where(offset)` holds.
int replace_build_id(std::string& bytes, const std::string& with, const std::function<bool(size_t)>& where) {
  const std::string id = ORLO_BUILD_ID;
  int n = 0;
  for (auto at = bytes.find(id); at != std::string::npos; at = bytes.find(id, at + id.size()))
    if (where(at)) {
      bytes.replace(at, id.size(), with);
      ++n;
    }
  return n;
}

// Runs `exe` where a display is named but cannot be opened: a program that loads its window
// module then fails to initialise GTK; one that cannot load it says why.
orlo::testing::Finished run_with_unopenable_display(const fs::path& exe, const fs::path& data) {
  return orlo::testing::run_to_exit(exe.string(), {}, data, {"DISPLAY=:65000"});
}

TEST(WindowModule, TheEmbeddedModuleIsTheBuiltOneAndLoads) {
  const std::string built = read_bytes(ORLO_WINDOW_MODULE);
  auto image = orlo::shell::embedded_window_module();
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.size()), built);
  EXPECT_EQ(orlo::shell::program_build_id(), ORLO_BUILD_ID);
  auto module = orlo::shell::load_window_module_image(image);
  ASSERT_TRUE(module) << module.error();
  EXPECT_NE(*module, nullptr);
}

TEST(WindowModule, AModuleOfAnotherBuildIsRefused) {
  std::string image = read_bytes(ORLO_WINDOW_MODULE);
  ASSERT_GT(replace_build_id(image, other_build_id(), [](size_t) { return true; }), 0);
  auto module = orlo::shell::load_window_module_image(
      {reinterpret_cast<const unsigned char*>(image.data()), image.size()});
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error(), "the window module does not belong to this program (module build " + other_build_id() +
                                ", program build " + ORLO_BUILD_ID + ")");
}

TEST(WindowModule, TheExecutableStartsOnlyWithItsOwnModule) {
  const std::string exe = read_bytes(ORLO_EXECUTABLE);
  const std::string module = read_bytes(ORLO_WINDOW_MODULE);
  const auto image_at = exe.find(module);
  ASSERT_NE(image_at, std::string::npos) << "the executable does not hold the built module";
  auto in_image = [&](size_t at) { return at >= image_at && at < image_at + module.size(); };

  struct Case {
    const char* name;
    std::function<bool(size_t)> patch;  // which copies of the identity become another build's
    std::string expected;
  };
  const Case cases[] = {
      {"as built", nullptr, "error while running ORLO Desktop: failed to initialise GTK\n"},
      {"another build throughout", [](size_t) { return true; },
       "error while running ORLO Desktop: failed to initialise GTK\n"},
      {"program and module of different builds", [&](size_t at) { return !in_image(at); },
       "error while running ORLO Desktop: the window module does not belong to this program (module build " +
           std::string(ORLO_BUILD_ID) + ", program build " + other_build_id() + ")\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string bytes = exe;
    if (c.patch) {
      ASSERT_GT(replace_build_id(bytes, other_build_id(), c.patch), 0) << c.name;
    }
    write_executable(dir.path() / "orlo-desktop", bytes);
    auto done = run_with_unopenable_display(dir.path() / "orlo-desktop", dir.path() / "data");
    EXPECT_EQ(done.status, 101) << c.name;
    EXPECT_NE(done.stderr_text.find(c.expected), std::string::npos) << c.name << ":\n" << done.stderr_text;
  }
}

}  // namespace
