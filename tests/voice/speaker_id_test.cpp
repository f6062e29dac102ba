// Speaker identity: the embedding loaded at start, its status, the start-up task, and the
// answers of a platform without a verification model.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "voice_fixture.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace voice = orlo::voice;

namespace {

using SpeakerId = orlo::testing::VoiceTest;

// A file counts only if it is not empty and its size is a multiple of the four bytes of a float: 3
// bytes are less than one, 6 are one and a half, and 8 give the two dimensions named in the log
// line.
TEST_F(SpeakerId, TheEmbeddingIsLoadedFromWholeFloatFilesOnlyAndReported) {
  struct Case {
    std::optional<std::size_t> bytes;  // none: no file
    bool enrolled;
  } cases[] = {{std::nullopt, false}, {0, false}, {3, false}, {6, false}, {8, true}};
  for (const auto& c : cases) {
    // Also removes the folder itself, so the check below shows that loading creates it again even
    // when there is nothing to load.
    fs::remove_all(profile());
    if (c.bytes) write(profile() / "voiceprint.bin", std::string(*c.bytes, '\0'));
    orlo::testing::LogCapture log("speaker_id");
    // This state is looked at directly and never registered with the application.
    auto state = voice::load_speaker_embedding(*app_);
    EXPECT_TRUE(fs::is_directory(profile()));
    EXPECT_EQ(state->embedding.lock()->has_value(), c.enrolled);
    if (c.enrolled)
      EXPECT_EQ(log.lines(), std::vector<std::string>{"info Loaded enrolled voice embedding (2 dims)"});
    else
      EXPECT_TRUE(log.lines().empty());
  }
  // The last row loaded an embedding, yet the command says false because it reads the state
  // registered during set-up. The threshold is 0.35 held as a float and widened to a double, hence
  // the long digits.
  EXPECT_EQ(text_of(voice::cmd_speaker_id_status, "speaker_id_status"),
            "{\"enrolled\":false,\"model_loaded\":false,\"threshold\":0.3499999940395355}");
}

TEST_F(SpeakerId, VerificationAndEmbeddingAnswerThatNoModelExists) {
  using Row = std::pair<orlo::core::CommandFn, const char*>;
  for (auto [fn, name] : {Row{voice::cmd_verify_speaker_now, "verify_speaker_now"},
                          Row{voice::cmd_create_neural_embedding, "create_neural_embedding"}}) {
    auto r = call(fn, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Speaker verification not yet available on this platform") << name;
  }
}

// Asking takes three things: voiceprint.json present, voiceprint.bin absent and at least one
// sample. Each of the last three rows breaks exactly one of them.
TEST_F(SpeakerId, TheStartUpTaskAsksForAnEmbeddingOnlyWhenOneIsMissing) {
  struct Case {
    bool json_file, bin_file, sample;
    bool asks;
  } cases[] = {{true, false, true, true}, {true, true, true, false}, {true, false, false, false}, {false, false, true, false}};
  for (const auto& c : cases) {
    fs::remove_all(profile());
    fs::create_directories(samples());
    if (c.json_file) write(profile() / "voiceprint.json", "{}");
    if (c.bin_file) write(profile() / "voiceprint.bin", std::string(4, '\0'));
    if (c.sample) write(samples() / "a.wav", "x");
    // Present in every row; if it counted as a sample, the third row would ask as well.
    write(samples() / "b.WAV", "x");  // never a sample
    orlo::testing::LogCapture log("");
    // Returns nothing, so a failed creation shows only as a warning in the log and cannot stop the
    // start.
    voice::ensure_neural_embedding(*app_);
    if (c.asks)
      EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                 "info Voice profile exists without neural embedding — creating now",
                                 "warning Failed to auto-create neural embedding: Speaker verification not yet "
                                 "available on this platform"}));
    else
      EXPECT_TRUE(log.lines().empty()) << c.json_file << c.bin_file << c.sample;
  }
}

}  // namespace
