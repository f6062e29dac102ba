/*
 * Checks that reading a voiceprint file gives floats for a whole file, and a successful but empty
 * result for a size of 0, 2 or 6 bytes or a missing file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "voice/state.hpp"

TEST(Voiceprint, ReadsLittleEndianFloatsOnlyFromWholeFiles) {
  struct Case {
    const char* name;
    std::size_t bytes;
    // Without a value, the read must still succeed; it just finds no voiceprint.
    std::optional<std::size_t> floats;
  } cases[] = {{"2 bytes", 2, std::nullopt}, {"6 bytes", 6, std::nullopt}, {"empty", 0, std::nullopt},
               {"1024 bytes", 1024, 256}};
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    auto file = dir.path() / "voiceprint.bin";
    std::string data(c.bytes, '\0');
    if (c.bytes >= 4) {
      const unsigned char one[] = {0x00, 0x00, 0x80, 0x3f};  // 1.0f, little-endian
      std::memcpy(data.data(), one, 4);
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // read.
    std::ofstream(file, std::ios::binary) << data;
    auto read = orlo::voice::read_voiceprint(file);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    const auto& got = *read;
    ASSERT_EQ(got.has_value(), c.floats.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->size(), *c.floats) << c.name;
      EXPECT_EQ((*got)[0], 1.0f) << c.name;
    }
  }
  orlo::testing::TempDir dir;
  auto missing = orlo::voice::read_voiceprint(dir.path() / "missing.bin");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}
