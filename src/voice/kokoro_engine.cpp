/*
 * Turns text into audio samples through the sherpa-onnx library. `create_kokoro_engine` fills a
 * configuration from the files of one directory and wraps the handle it gets in a shared
 * `KokoroEngine`, whose destructor hands it back. `generate_clip` then borrows that engine for
 * each clip and copies the samples out before the library's buffer is released.
 */
#include "voice/kokoro_engine.hpp"

#include <string>

#include "sherpa/library.hpp"
#include "util/utf8.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;
using namespace orlo::sherpa;

// One engine handle from the library; never null.
struct KokoroEngine {
  KokoroEngine(const Api* a, const SherpaOnnxOfflineTts* t) : api(a), tts(t) {}
  // Copying is off because two objects with the same handle would each destroy it.
  KokoroEngine(const KokoroEngine&) = delete;
  KokoroEngine& operator=(const KokoroEngine&) = delete;
  ~KokoroEngine() { api->DestroyOfflineTts(tts); }
  const Api* api;
  const SherpaOnnxOfflineTts* tts;
};

Result<std::shared_ptr<KokoroEngine>> create_kokoro_engine(const fs::path& dir) {
  auto api = sherpa::api();
  if (!api) return fail("Failed to create the Kokoro speech engine: " + api.error());
  // Every path lives until creation returns.
  auto text = [&](const char* entry) { return utf8::lossy((dir / entry).native()); };
  const std::string model = text("model.onnx"), voices = text("voices.bin"), tokens = text("tokens.txt"),
                    data = text("espeak-ng-data"), dict = text("dict"), lexicon = text("lexicon-us-en.txt");
  // Value-initialised, so every field not set below is zero or null and not leftover memory.
  SherpaOnnxOfflineTtsConfig config{};
  // The configuration holds bare pointers into the strings above, so those must be named
  // variables: a temporary would be gone before `CreateOfflineTts` reads it.
  config.model.kokoro.model = model.c_str();
  config.model.kokoro.voices = voices.c_str();
  config.model.kokoro.tokens = tokens.c_str();
  config.model.kokoro.data_dir = data.c_str();
  config.model.kokoro.dict_dir = dict.c_str();
  config.model.kokoro.lexicon = lexicon.c_str();
  config.model.kokoro.lang = "en";
  // Fixed at 1.0 for the engine's whole life; the speed of a clip is passed to
  // `OfflineTtsGenerate` instead.
  config.model.kokoro.length_scale = 1.0f;
  config.model.num_threads = 2;
  config.model.debug = 0;
  config.model.provider = "cpu";
  const SherpaOnnxOfflineTts* tts = (*api)->CreateOfflineTts(&config);
  if (!tts)
    return fail("Failed to create the Kokoro speech engine from " + utf8::lossy(dir.native()) +
                ": the library refused the model files");
  // Built only after the null check, which is what lets the destructor release `tts` without
  // testing it.
  return std::make_shared<KokoroEngine>(*api, tts);
}

Result<KokoroClip> generate_clip(KokoroEngine& engine, const std::string& text, std::int32_t sid, float speed) {
  // A model with fewer voices than the table must not be asked for one it lacks.
  const std::int32_t speakers = engine.api->OfflineTtsNumSpeakers(engine.tts);
  // Voice numbers start at 0, so a model with 25 speakers accepts 24 and refuses 25.
  if (sid >= speakers)
    return fail("voice " + std::to_string(sid) + " is not one of the model's " + std::to_string(speakers) + " voices");
  const SherpaOnnxGeneratedAudio* audio = engine.api->OfflineTtsGenerate(engine.tts, text.c_str(), sid, speed);
  if (!audio) return fail("audio is null");
  // A placeholder that one of the branches below replaces. They assign and do not return, so that
  // each path reaches the release of `audio`.
  Result<KokoroClip> out = fail("");
  if (audio->n < 0)
    out = fail("no samples found");
  else if (!audio->samples)
    out = fail("audio samples are null");
  else
    out = KokoroClip{audio->sample_rate, std::vector<float>(audio->samples, audio->samples + audio->n)};
  // Must come after the vector has copied the samples, since `audio->samples` belongs to the
  // library. A count of 0 with a valid pointer gives an empty clip, not an error.
  engine.api->DestroyOfflineTtsGeneratedAudio(audio);
  return out;
}

}  // namespace orlo::voice
