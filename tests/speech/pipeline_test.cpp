// The audio pipeline of a recognition run: down-mix, resampling, the last 3 s on disk, the
// one-shot clip and the `native-speech` events of the block handler.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/pipeline.hpp"
#include "speech_fixture.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace orlo::speech {
namespace {

using namespace orlo::testing;
namespace fs = std::filesystem;

// Neighbouring samples differ by exactly `step`, so a wrong index or fraction in the resampler
// changes the result.
std::vector<float> ramp(std::size_t n, float step = 1.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * step;
  return v;
}

// The output length is frames * 16000 / rate, rounded down: 1024 frames at 44.1 kHz give 371, and
// 2 frames at 48 kHz give 0.67, so none.
TEST(SpeechPipeline, ResamplesLinearlyTo16kPerBlock) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    double rate;
    std::size_t frames;
    std::size_t expected;
  };
  const Case cases[] = {
      {"mono 16 kHz passes unchanged", 1, 16000, 160, 160},
      {"stereo 48 kHz, 480 frames", 2, 48000, 480, 160},
      {"mono 44.1 kHz, 441 frames", 1, 44100, 441, 160},
      {"mono 44.1 kHz, 1024 frames truncates 371.52", 1, 44100, 1024, 371},
      {"2 frames at 48 kHz give nothing", 1, 48000, 2, 0},
  };
  for (const auto& c : cases) {
    // Channels are interleaved, so a block holds frames * channels samples.
    std::vector<float> block = ramp(c.frames * c.channels, 0.5f);
    auto mono = downmix(block, c.channels);
    ASSERT_EQ(mono.size(), c.frames) << c.name;
    auto out = resample_to_16k(mono, c.rate);
    ASSERT_EQ(out.size(), c.expected) << c.name;
    if (c.rate == 16000) {
      EXPECT_EQ(out, mono) << c.name;
    }
    if (c.channels == 2) {
      // Samples 2 and 3 form the second stereo frame: 1.0 and 1.5 give 1.25.
      EXPECT_EQ(mono[1], (block[2] + block[3]) / 2.0f) << c.name;
      // 48 kHz is exactly three times 16 kHz, so each output falls on an input sample and nothing
      // is interpolated.
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], mono[3 * i]) << c.name << " at " << i;
    }
    if (c.rate == 44100 && c.frames == 441) {
      // Output 1 lies at 44100 / 16000 = 2.75625, which is 0.75625 of the way from sample 2 (1.0)
      // to sample 3 (1.5), so 1.378125.
      EXPECT_FLOAT_EQ(out[1], mono[2] + (mono[3] - mono[2]) * 0.75625f) << c.name;
    }
  }
  // A shorter last group still counts, divided by the channel count.
  EXPECT_EQ(downmix(std::vector<float>{1, 3, 5, 7, 9}, 2), (std::vector<float>{2, 6, 4.5f}));
}

TEST(SpeechPipeline, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  // Only the ends are trimmed, so the space inside "hello world" stays. Wide, no-break and em
  // spaces and the line separator count as white space along with the ASCII ones.
  const Case cases[] = {
      {"  hello world \n", "hello world"},
      {"\u3000\u00a0hi\u2028", "hi"},
      {" \t\r\n\u2003 ", ""},
      {" a\xff ", "a\uFFFD"},  // invalid UTF-8 becomes U+FFFD, which is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

class SpeechBlockHandler : public ::testing::Test {
 protected:
  // The voice-profile folder is made here because the handler does not create it; without it no
  // audio file would be written.
  void SetUp() override {
    app_ = make_test_app(dir_);
    events_ = EventRecorder::attach(*app_);
    fs::create_directories(dir_.path() / "voice-profile");
  }

  // Mono at 16 kHz, so a block reaches the recognizer with its length and values unchanged. `run`
  // is compared with `generation_` to tell a current block from one of an older run.
  AudioBlockHandler make(std::uint32_t run = 1) {
    return AudioBlockHandler({app_, running_, generation_, capturing_, clip_, &recognizer_,
                              dir_.path() / "voice-profile" / "last_audio.raw", 1, 16000, run});
  }
  std::vector<std::pair<std::string, std::string>> speech() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events_->named("native-speech")) out.emplace_back(e["type"], e["text"]);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  // Starts at 1, matching the default run of `make`, so blocks are accepted unless a test changes
  // it.
  std::shared_ptr<std::atomic<std::uint32_t>> generation_ = std::make_shared<std::atomic<std::uint32_t>>(1);
  std::shared_ptr<std::atomic<bool>> capturing_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PoisonMutex<std::vector<float>>> clip_ = std::make_shared<PoisonMutex<std::vector<float>>>();
  // Shared with the recognizer, so a test can set the steps beforehand and read the counters
  // afterwards.
  std::shared_ptr<RecognizerScript> script_ = std::make_shared<RecognizerScript>();
  ScriptedRecognizer recognizer_{script_};
};

TEST_F(SpeechBlockHandler, EmitsInterimAndFinalTextsAndResetsAfterAnEndpoint) {
  // One step per block: the recognizer's text and whether an endpoint follows. The repeated
  // "hello" is sent again, the white space and the missing result send nothing, and " hello world
  // " goes out trimmed as final.
  script_->steps = {{"hel", false}, {"hello", false}, {"hello", false}, {"  \t ", true},
                    {" hello world ", true}, {std::nullopt, false}, {"next", false}};
  auto handle = make();
  for (int i = 0; i < 7; ++i) handle(ramp(160));
  EXPECT_EQ(speech(), (std::vector<std::pair<std::string, std::string>>{{"interim", "hel"},
                                                                      {"interim", "hello"},
                                                                      {"interim", "hello"},
                                                                      {"final", "hello world"},
                                                                      {"interim", "next"}}));
  // The white-space step also reports an endpoint but causes no reset; only the final text does.
  EXPECT_EQ(script_->resets, 1);
  // White space only and no result: the endpoint is not consulted.
  EXPECT_EQ(script_->endpoint_queries, 5);
  EXPECT_EQ(script_->fed.size(), 7u);
}

TEST_F(SpeechBlockHandler, DropsBlocksOfAStoppedOrOlderRunAndEmptyResamples) {
  auto handle = make(1);
  // Each of the three blocks has a single reason to be dropped: a stopped run, then a newer
  // generation, then a resample that comes out empty. The flags are put back in between.
  running_->store(false);
  handle(ramp(160));
  running_->store(true);
  generation_->store(2);
  handle(ramp(160));
  generation_->store(1);
  AudioBlockHandler({app_, running_, generation_, capturing_, clip_, &recognizer_,
                     dir_.path() / "voice-profile" / "last_audio.raw", 1, 48000, 1})(ramp(2));
  // The first accepted block would write the file at once, so its absence shows that dropped
  // blocks do not reach the ring either.
  EXPECT_TRUE(script_->fed.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "voice-profile" / "last_audio.raw"));
}

TEST_F(SpeechBlockHandler, KeepsTheNewestThreeSecondsOnDiskEvery25Blocks) {
  const fs::path file = dir_.path() / "voice-profile" / "last_audio.raw";
  auto handle = make();
  handle(ramp(160));
  // 160 samples of four bytes each.
  ASSERT_EQ(fs::file_size(file), 640u);  // the first block writes
  const std::string first = read_file(file);
  // The bytes are copied into a float, since reading them through a cast pointer would break the
  // aliasing rules.
  float second_sample;
  std::memcpy(&second_sample, first.data() + 4, 4);
  EXPECT_EQ(second_sample, 1.0f);  // little-endian floats, as resampled
  for (int i = 0; i < 9; ++i) handle(ramp(160));
  EXPECT_EQ(fs::file_size(file), 640u);  // blocks 2 to 10 do not
  for (int i = 0; i < 15; ++i) handle(ramp(160));
  EXPECT_EQ(fs::file_size(file), 640u);  // nor up to 25
  handle(ramp(160));
  // Writes fall on blocks 1, 26, 51 and so on. The file holds everything kept so far, not just the
  // newest block.
  EXPECT_EQ(fs::file_size(file), 26u * 640u);  // the 26th does
  // The ring never holds more than 48000 samples: after 326 blocks (52160 samples) the 326th
  // block writes a full ring.
  for (int i = 0; i < 300; ++i) handle(ramp(160));
  // 48,000 samples of four bytes. Block 326 is 1 + 13 * 25, so it is one that writes.
  EXPECT_EQ(fs::file_size(file), 192000u);
  // A removed folder: writes fail quietly and the run goes on.
  fs::remove_all(dir_.path() / "voice-profile");
  // Blocks 327 to 351 include one that is due to write, 351 = 1 + 14 * 25, so the missing folder
  // is really met.
  for (int i = 0; i < 25; ++i) handle(ramp(160));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(script_->fed.size(), 351u);
}

TEST_F(SpeechBlockHandler, FillsTheClipOnlyWhileCapturingAndUpTo30Seconds) {
  // The guard is released on return, so the lock is free again when the handler next appends.
  auto clip_size = [&] {
    auto g = clip_->lock();
    return (*g)->size();
  };
  auto handle = make();
  handle(ramp(160));
  EXPECT_EQ(clip_size(), 0u);
  capturing_->store(true);
  {
    // One sample below the limit of 30 * 16,000 = 480,000. The size is checked before a block is
    // appended, so all 160 samples still go in and make 480,159.
    auto g = clip_->lock();
    (*g)->assign(479999, 0.0f);
  }
  handle(ramp(160));
  EXPECT_EQ(clip_size(), 480159u);  // the whole block goes past the limit
  handle(ramp(160));
  EXPECT_EQ(clip_size(), 480159u);  // and nothing follows it
}

}  // namespace
}  // namespace orlo::speech
