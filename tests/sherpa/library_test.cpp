// The run-time loader of sherpa-onnx and the layout of the C structures it is handed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sherpa/library.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"

namespace orlo::sherpa {
namespace {

using orlo::testing::TempDir;

// Points the loader at one folder for the length of a test.
struct LibraryDir {
  // `saved` is copied in the initialiser list, before the body overwrites the setting.
  explicit LibraryDir(std::string dir) : saved(build_config().sherpa_onnx_dir) { build_config().sherpa_onnx_dir = dir; }
  // Also runs when a failed ASSERT returns early, so later tests see the original folder.
  ~LibraryDir() { build_config().sherpa_onnx_dir = saved; }
  std::string saved;
};

// What the library writes to standard error while `fn` runs.
template <class Fn>
std::string capture_stderr(Fn fn) {
  TempDir dir;
  auto file = dir.path() / "stderr.txt";
  // Text already buffered goes to the real stream, not into the file.
  std::fflush(stderr);
  // Keeps the real standard error open under another descriptor, because the dup2() below closes
  // descriptor 2 before reusing it.
  int saved = dup(2);
  FILE* out = std::fopen(file.c_str(), "w");
  // The swap is made on the descriptor, so it also catches what a library writes without going
  // through this program's streams.
  dup2(fileno(out), 2);
  fn();
  // Text still buffered must reach the file before descriptor 2 is pointed back.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(out);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SherpaLibrary, LoadsThePinnedVersionFromTheProjectFolder) {
  auto api = sherpa::api();
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ((*api)->version, kExpectedVersion);
  EXPECT_NE((*api)->CreateOfflineTts, nullptr);
  EXPECT_NE((*api)->SpeakerEmbeddingExtractorComputeEmbedding, nullptr);
  // Loaded once: a second call hands out the same table.
  EXPECT_EQ(*sherpa::api(), *api);
}

TEST(SherpaLibrary, MissingOrBrokenLibraryIsAnError) {
  TempDir dir;
  {
    // The folder exists but is empty. The error is due even if an earlier test in this process
    // loaded the real library, so a table already loaded must not answer for another folder.
    LibraryDir use(dir.path().string());
    auto api = sherpa::api();
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error(), "sherpa-onnx library not found (looked in " + dir.path().string() + ")");
  }
  // The temporary stream is destroyed at the end of this statement, so the text is in the file
  // before api() looks for it.
  std::ofstream(dir.path() / kLibraryFile) << "not a shared object";
  LibraryDir use(dir.path().string());
  auto api = sherpa::api();
  ASSERT_FALSE(api);
  // rfind() from position 0 tests for a prefix only; the reason that follows it is left open.
  EXPECT_EQ(api.error().rfind("Cannot load " + (dir.path() / kLibraryFile).string() + ": ", 0), 0u) << api.error();
}

// With `debug` set the library prints the configuration it read before it checks the model
// files; every marker placed in a member must come back under that member's name. Markers sit
// at the start, the middle and the end of each structure, so a shifted member shows.
TEST(SherpaLibrary, StructuresMatchTheLibrarysReading) {
  auto api = sherpa::api();
  ASSERT_TRUE(api) << api.error();
  const Api& a = **api;

  SherpaOnnxOnlineRecognizerConfig on;
  // Members not set below are then null or zero; otherwise the library would follow stray pointers
  // when it reads them.
  std::memset(&on, 0, sizeof on);
  on.feat_config = {16000, 80};
  // The /nx paths are expected not to exist, so each create call prints its configuration and then
  // gives up without loading a model.
  on.model_config.transducer = {"/nx/enc.onnx", "/nx/dec.onnx", "/nx/join.onnx"};
  on.model_config.tokens = "/nx/tokens.txt";
  on.model_config.num_threads = 3;
  on.model_config.provider = "cpu";
  on.model_config.debug = 1;
  on.model_config.model_type = "zipformer";
  on.model_config.t_one_ctc.model = "/nx/tone.onnx";
  on.decoding_method = "greedy_search";
  // The value differs from the offline structure's 9, so a match in the joint log can belong to
  // only one of them.
  on.max_active_paths = 7;
  on.enable_endpoint = 1;
  on.rule1_min_trailing_silence = 2.4f;
  on.rule2_min_trailing_silence = 1.8f;
  on.rule3_min_utterance_length = 20.0f;
  on.ctc_fst_decoder_config = {"/nx/graph.fst", 1234};
  on.rule_fars = "/nx/rules.far";
  on.hr.lexicon = "/nx/hr-lexicon.txt";

  SherpaOnnxOfflineRecognizerConfig off;
  std::memset(&off, 0, sizeof off);
  off.feat_config = {16000, 80};
  // Filled by position, so the order of the members is itself under test: the -1 must come back as
  // tail_paddings.
  off.model_config.whisper = {"/nx/wenc.onnx", "/nx/wdec.onnx", "en", "transcribe", -1, 0, 0};
  off.model_config.tokens = "/nx/wtokens.txt";
  off.model_config.num_threads = 3;
  off.model_config.debug = 1;
  off.model_config.provider = "cpu";
  off.model_config.model_type = "whisper";
  off.model_config.qwen3_asr.hotwords = "/nx/qwen-hotwords";
  off.lm_config = {"/nx/lm.onnx", 1.0f};
  off.decoding_method = "greedy_search";
  off.max_active_paths = 9;
  off.hr.rule_fsts = "/nx/hr-rules.fst";

  SherpaOnnxOfflineTtsConfig tts;
  std::memset(&tts, 0, sizeof tts);
  tts.model.kokoro.model = "/nx/model.onnx";
  tts.model.kokoro.voices = "/nx/voices.bin";
  tts.model.kokoro.tokens = "/nx/ktokens.txt";
  tts.model.kokoro.data_dir = "/nx/espeak-ng-data";
  tts.model.kokoro.length_scale = 1.0f;
  tts.model.kokoro.lexicon = "/nx/lexicon-us-en.txt";
  tts.model.kokoro.lang = "en";
  tts.model.num_threads = 3;
  tts.model.debug = 1;
  tts.model.provider = "cpu";
  tts.model.pocket.voice_embedding_cache_capacity = 77;
  tts.model.supertonic.voice_style = "/nx/style.json";
  tts.max_num_sentences = 5;
  tts.rule_fars = "/nx/tts.far";

  // Also by position: 3 and 1 must come back as num_threads=3 and debug=True.
  SherpaOnnxSpeakerEmbeddingExtractorConfig spk{"/nx/speaker.onnx", 3, 1, "cpu"};

  // All four calls write to one log. Null is the expected result, as the model files are missing;
  // the test is about what was printed before that.
  std::string log = capture_stderr([&] {
    EXPECT_EQ(a.CreateOnlineRecognizer(&on), nullptr);
    EXPECT_EQ(a.CreateOfflineRecognizer(&off), nullptr);
    EXPECT_EQ(a.CreateOfflineTts(&tts), nullptr);
    EXPECT_EQ(a.CreateSpeakerEmbeddingExtractor(&spk), nullptr);
  });
  // Values stand as the library prints them: 1.0f as 1, 20.0f as 20, a debug of 1 as True. A
  // fragment that spans several members also fixes their order, and the bracket in
  // min_utterance_length=20) fixes where the number ends.
  for (const char* expected : {
           // streaming recogniser
           R"(encoder="/nx/enc.onnx", decoder="/nx/dec.onnx", joiner="/nx/join.onnx")",
           R"(t_one_ctc=OnlineToneCtcModelConfig(model="/nx/tone.onnx"))",
           R"(tokens="/nx/tokens.txt", num_threads=3)",
           "min_trailing_silence=2.4", "min_trailing_silence=1.8", "min_utterance_length=20)",
           R"(OnlineCtcFstDecoderConfig(graph="/nx/graph.fst", max_active=1234))",
           "enable_endpoint=True, max_active_paths=7",
           R"(rule_fars="/nx/rules.far")",
           R"(HomophoneReplacerConfig(lexicon="/nx/hr-lexicon.txt")",
           // offline recogniser
           R"(whisper=OfflineWhisperModelConfig(encoder="/nx/wenc.onnx", decoder="/nx/wdec.onnx", language="en", task="transcribe", tail_paddings=-1)",
           R"(hotwords="/nx/qwen-hotwords")",
           R"(tokens="/nx/wtokens.txt", num_threads=3, debug=True, provider="cpu", model_type="whisper")",
           R"(OfflineLMConfig(model="/nx/lm.onnx", scale=1,)",
           R"(decoding_method="greedy_search", max_active_paths=9)",
           R"(HomophoneReplacerConfig(lexicon="", rule_fsts="/nx/hr-rules.fst"))",
           // text to speech
           R"(kokoro=OfflineTtsKokoroModelConfig(model="/nx/model.onnx", voices="/nx/voices.bin", tokens="/nx/ktokens.txt", lexicon="/nx/lexicon-us-en.txt", data_dir="/nx/espeak-ng-data", length_scale=1, lang="en"))",
           "voice_embedding_cache_capacity=77",
           R"(voice_style="/nx/style.json")",
           R"(num_threads=3, debug=True, provider="cpu"), rule_fsts="", rule_fars="/nx/tts.far", max_num_sentences=5)",
           // speaker embedding extractor
           R"(SpeakerEmbeddingExtractorConfig(model="/nx/speaker.onnx", num_threads=3, debug=True, provider="cpu"))",
       }) {
    // The search covers the whole joint log, so a value that several structures share, such as
    // num_threads=3, is matched together with a path that only one of them holds.
    EXPECT_NE(log.find(expected), std::string::npos) << "missing: " << expected << "\n" << log;
  }
}

}  // namespace
}  // namespace orlo::sherpa
