// Local Kokoro speech: the voice table, the model directory, the checks made before the
// engine is reached, and the conversion of a clip to base64 PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voice/kokoro.hpp"
#include "voice/kokoro_voices.hpp"
#include "voice_fixture.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace voice = orlo::voice;

namespace {

using Kokoro = orlo::testing::VoiceTest;

TEST(KokoroPcm, SamplesAreScaledClampedAndTruncated) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},   {-1.0f, -32767}, {1.5f, 32767}, {-2.0f, -32768},
               {0.99999f, 32766}, {0.0f, 0},      {-0.00001f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 32767}, {-std::numeric_limits<float>::infinity(), -32768}};
  for (const auto& c : cases) EXPECT_EQ(voice::pcm16(c.in), c.out) << c.in;

  EXPECT_EQ(voice::pcm16_base64(std::vector<float>{}), "");
  // Samples are written low byte first, so 32767 becomes FF 7F; two bytes fill three base64
  // characters and one of padding.
  EXPECT_EQ(voice::pcm16_base64(std::vector<float>{1.0f}), "/38=");           // FF 7F
  // Six bytes need no padding. The second base64 group starts inside the second sample, so the
  // buffer must be encoded as a whole and not sample by sample.
  EXPECT_EQ(voice::pcm16_base64(std::vector<float>{1.0f, -2.0f, 0.0f}), "/38AgAAA");  // FF 7F 00 80 00 00
}

TEST_F(Kokoro, TheVoiceTableIsFixedAndInOrder) {
  auto voices = call(voice::cmd_kokoro_list_voices, "kokoro_list_voices");
  ASSERT_TRUE(voices);
  ASSERT_EQ(voices->size(), 25u);
  // A voice's `sid` is its index in the table, which is why 0 to 24 are the ids that
  // `kokoro_speak` accepts; a voice inserted in the middle would shift the later ids.
  for (std::size_t i = 0; i < voices->size(); ++i) EXPECT_EQ((*voices)[i]["sid"], i);
  EXPECT_EQ((*voices)[3]["id"], "af_heart");
  EXPECT_EQ((*voices)[24]["id"], "bm_lewis");
  // Compared as text because the key order counts here: a plain `json` object would sort its keys
  // and put "accent" first.
  EXPECT_TRUE(text_of(voice::cmd_kokoro_list_voices, "kokoro_list_voices")
                  .starts_with("[{\"id\":\"af_alloy\",\"name\":\"Alloy\",\"sid\":0,\"gender\":\"Female\",\"accent\":\"American\"},"));
}

TEST_F(Kokoro, ModelStatusLooksForTheThreeFilesInTheDataFolder) {
  fs::path dir = data() / "models" / "kokoro-multi-lang-v1_0";
  EXPECT_EQ(text_of(voice::cmd_kokoro_model_status, "kokoro_model_status"),
            json({{"model_dir", dir.string()}, {"ready", false}}).dump());
  // One byte per file is enough for `ready`, so the flag does not promise that the library will
  // accept the model.
  write(dir / "model.onnx", "x");
  write(dir / "voices.bin", "x");
  // With tokens.txt still absent the answer stays false: all three files are required.
  EXPECT_EQ((*call(voice::cmd_kokoro_model_status, "kokoro_model_status"))["ready"], false);
  write(dir / "tokens.txt", "x");  // lexicon, dict and espeak-ng-data are not looked at
  EXPECT_EQ((*call(voice::cmd_kokoro_model_status, "kokoro_model_status"))["ready"], true);
}

// No model is on disk, so a request that passes its own checks ends in "Kokoro model not
// downloaded."; any other text shows which check stopped it. The sid 4294967296 is 2^32, which
// would wrap to voice 0 if cut to 32 bits, so it is refused as an argument. A null `voiceSid` or
// `speed` is accepted like an absent one.
TEST_F(Kokoro, RequestsAreCheckedBeforeTheEngineIsReached) {
  struct Case {
    json args;
    std::string error_prefix;
  } cases[] = {
      {{{"text", "hi"}, {"voiceSid", -1}}, "Unknown voice: voiceSid -1"},
      {{{"text", "hi"}, {"voiceSid", 25}}, "Unknown voice: voiceSid 25"},
      {{{"text", "hi"}, {"speed", 0}}, "Invalid speed"},
      {{{"text", "hi"}, {"speed", -1.5}}, "Invalid speed"},
      {{{"text", "hi"}, {"speed", 1e300}}, "Invalid speed"},
      {{{"text", ""}}, "Nothing to speak"},
      {{{"text", std::string("a\0b", 3)}}, "The text to speak contains a NUL character"},
      {{{"text", std::string(voice::kMaxKokoroTextBytes + 1, 'a')}}, "The text to speak is too long"},
      {{{"text", "hi"}, {"voiceSid", 4294967296LL}}, "invalid args `voiceSid` for command `kokoro_speak`"},
      {{{"text", "hi"}, {"speed", "fast"}}, "invalid args `speed` for command `kokoro_speak`"},
      {{{"voiceSid", 3}}, "invalid args `text` for command `kokoro_speak`"},
      // Valid requests reach the model lookup.
      {{{"text", "hi"}, {"voiceSid", nullptr}, {"speed", nullptr}}, "Kokoro model not downloaded."},
      {{{"text", "hi"}, {"voiceSid", 24}, {"speed", 2}}, "Kokoro model not downloaded."},
  };
  for (const auto& c : cases) {
    auto r = call(voice::cmd_kokoro_speak, "kokoro_speak", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
  }
}

TEST_F(Kokoro, AModelTheLibraryRejectsLeavesNoEngineBehind) {
  auto missing = call(voice::cmd_kokoro_speak, "kokoro_speak", {{"text", "hi"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Kokoro model not downloaded. Call kokoro_download_model first.");
  // The three files exist but the rest of the model does not: the real library refuses the
  // configuration (a null handle), every time, and nothing is kept.
  fs::path dir = data() / "models" / "kokoro-multi-lang-v1_0";
  // The contents are rubbish, but the lookup is satisfied by the files being there, so the request
  // now gets as far as the library.
  for (const char* f : {"model.onnx", "voices.bin", "tokens.txt"}) write(dir / f, "not a model");
  // The second round must fail in the same way as the first, which shows that a failed creation is
  // tried afresh and not remembered.
  for (int i = 0; i < 2; ++i) {
    auto r = call(voice::cmd_kokoro_speak, "kokoro_speak", {{"text", "hi"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create the Kokoro speech engine from ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(": the library refused the model files")) << r.error();
  }
  // Looks into the shared state itself: the slot for the engine must still be empty after both
  // refusals.
  EXPECT_FALSE(*app_->state<voice::KokoroState>().engine.lock());
}

}  // namespace
