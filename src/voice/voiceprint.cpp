/*
 * Decodes the stored voiceprint into floats, keeping a read failure apart from a file with no
 * usable content.
 */
#include <bit>
#include <cstring>

#include "util/read_file.hpp"
#include "voice/state.hpp"

namespace orlo::voice {

Result<std::optional<std::vector<float>>> read_voiceprint(const std::filesystem::path& file) {
  auto read = read_regular_file_if_present(file, own_file_max::kVoiceprint);
  if (!read) return fail("failed to read " + file.string() + ": " + read.error());
  if (!*read) return std::optional<std::vector<float>>();
  const std::string& bytes = **read;
  // 8 bytes give two floats; 10 bytes leave a remainder of 2 and count as no embedding.
  if (bytes.size() < 4 || bytes.size() % 4 != 0) return std::optional<std::vector<float>>();
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Building the value from bytes works on any host byte order: 00 00 80 3F becomes 0x3F800000,
    // which is 1.0. The upper bytes are widened first because a shift by 24 could reach the sign
    // bit of an int.
    std::uint32_t v = static_cast<std::uint8_t>(bytes[4 * i]) | static_cast<std::uint8_t>(bytes[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[4 * i + 2])) << 16 |
                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[4 * i + 3])) << 24;
    out[i] = std::bit_cast<float>(v);
  }
  return out;
}

}  // namespace orlo::voice
