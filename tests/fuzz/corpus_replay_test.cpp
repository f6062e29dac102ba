// Every input of the fuzz targets' corpus (seeds, and the inputs of crashes found and fixed)
// replayed through the same targets in the ordinary test run, with or without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/targets.hpp"

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryKeptInputPassesItsTarget) {
  const fs::path corpus = fs::path(ORLO_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  for (const auto& target : orlo::fuzz::targets()) {
    const fs::path dir = corpus / std::string(target.name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++inputs;
    }
    EXPECT_GT(inputs, 0) << target.name;
  }
}
