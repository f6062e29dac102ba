// The window module travels inside the executable and carries the build's identity: the
// program loads its own module, and refuses one of another build with exit 101's texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "build_id.h"
#include "shell/window_module.hpp"
#include "support/large_files.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orlo::testing::TempDir;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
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

// The executable is copied and searched a piece at a time: under the sanitizers it is hundreds
// of megabytes.
TEST(WindowModule, TheExecutableStartsOnlyWithItsOwnModule) {
  // The module's image inside the executable: where its first bytes are, and all of it there.
  const auto image_at = orlo::testing::find_in_file(ORLO_EXECUTABLE, orlo::testing::head_of(ORLO_WINDOW_MODULE, 1 << 16));
  ASSERT_GE(image_at, 0) << "the executable does not hold the built module";
  ASSERT_TRUE(orlo::testing::holds_at(ORLO_EXECUTABLE, static_cast<std::uint64_t>(image_at), ORLO_WINDOW_MODULE))
      << "the executable does not hold the built module";
  const auto image_end = static_cast<std::uint64_t>(image_at) + fs::file_size(ORLO_WINDOW_MODULE);
  auto in_image = [&](std::uint64_t at) { return at >= static_cast<std::uint64_t>(image_at) && at < image_end; };

  struct Case {
    const char* name;
    std::function<bool(std::uint64_t)> patch;  // which copies of the identity become another build's
    std::string expected;
  };
  const Case cases[] = {
      {"as built", nullptr, "error while running ORLO Desktop: failed to initialise GTK\n"},
      {"another build throughout", [](std::uint64_t) { return true; },
       "error while running ORLO Desktop: failed to initialise GTK\n"},
      {"program and module of different builds", [&](std::uint64_t at) { return !in_image(at); },
       "error while running ORLO Desktop: the window module does not belong to this program (module build " +
           std::string(ORLO_BUILD_ID) + ", program build " + other_build_id() + ")\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path exe = dir.path() / "orlo-desktop";
    if (c.patch) {
      ASSERT_GT(orlo::testing::replace_in_file(ORLO_EXECUTABLE, exe, ORLO_BUILD_ID, other_build_id(), c.patch), 0)
          << c.name;
    } else {
      fs::copy_file(ORLO_EXECUTABLE, exe);
    }
    fs::permissions(exe, fs::perms::owner_all);
    auto done = run_with_unopenable_display(exe, dir.path() / "data");
    EXPECT_EQ(done.status, 101) << c.name;
    EXPECT_NE(done.stderr_text.find(c.expected), std::string::npos) << c.name << ":\n" << done.stderr_text;
  }
}

}  // namespace
