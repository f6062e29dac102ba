/*
 * Puts the sherpa-onnx C interface behind two engines: a streaming recogniser that a run feeds
 * block by block, and a function that transcribes a whole clip in one call. Callers get both
 * through engines(), which hands back a test's pair when one is installed. Streaming use follows a
 * fixed order: open the stream, accept samples, decode while ready, read the text, then reset at
 * an endpoint.
 */
#include "speech/recognizer.hpp"

#include <cstring>
#include <mutex>

#include "sherpa/library.hpp"
#include "speech/pipeline.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

namespace {

// A path as NUL-terminated UTF-8 for the library (invalid sequences become U+FFFD).
std::string c_path(const fs::path& p) { return utf8::lossy(p.native()); }

// Owns rec_ and stream_ and frees them through api_, which is held by reference and must outlive
// the object. Until open_stream succeeds stream_ is null, and the guarded calls then do nothing or
// answer false or nullopt.
class SherpaOnlineRecognizer final : public OnlineRecognizer {
 public:
  SherpaOnlineRecognizer(const sherpa::Api& api, const SherpaOnnxOnlineRecognizer* rec) : api_(api), rec_(rec) {}
  ~SherpaOnlineRecognizer() override {
    if (stream_) api_.DestroyOnlineStream(stream_);
    api_.DestroyOnlineRecognizer(rec_);
  }
  void open_stream() override {
    if (!stream_) stream_ = api_.CreateOnlineStream(rec_);
  }
  void accept_waveform(std::span<const float> samples) override {
    if (stream_) api_.OnlineStreamAcceptWaveform(stream_, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  }
  bool is_ready() override { return stream_ && api_.IsOnlineStreamReady(rec_, stream_) == 1; }
  // No null check here: the caller must first have had true from is_ready, which implies an open
  // stream.
  void decode() override { api_.DecodeOnlineStream(rec_, stream_); }
  std::optional<std::string> result_text() override {
    if (!stream_) return std::nullopt;
    const SherpaOnnxOnlineRecognizerResult* r = api_.GetOnlineStreamResult(rec_, stream_);
    if (!r) return std::nullopt;
    // The text is copied before the result that holds it is destroyed. Null text becomes an empty
    // string, which the block handler passes over quietly, while nullopt makes it report a
    // failure.
    std::string text = r->text ? r->text : "";
    api_.DestroyOnlineRecognizerResult(r);
    return text;
  }
  bool is_endpoint() override { return stream_ && api_.OnlineStreamIsEndpoint(rec_, stream_) == 1; }
  void reset() override {
    if (stream_) api_.OnlineStreamReset(rec_, stream_);
  }

 private:
  const sherpa::Api& api_;
  const SherpaOnnxOnlineRecognizer* rec_;
  const SherpaOnnxOnlineStream* stream_ = nullptr;
};

std::mutex g_engines_mu;
std::optional<Engines> g_test_engines;

}  // namespace

Result<std::unique_ptr<OnlineRecognizer>> create_online_recognizer(const fs::path& dir) {
  auto api = sherpa::api();
  if (!api) {
    logger("stt::platform")->error("[stt] {}", api.error());
    return fail("Failed to create online recognizer");
  }
  const sherpa::Api& a = **api;
  // The configuration stores bare c_str() pointers, so these strings must stay alive and unchanged
  // until CreateOnlineRecognizer returns.
  std::string encoder = c_path(dir / "encoder.int8.onnx");
  std::string decoder = c_path(dir / "decoder.int8.onnx");
  std::string joiner = c_path(dir / "joiner.int8.onnx");
  std::string tokens = c_path(dir / "tokens.txt");

  SherpaOnnxOnlineRecognizerConfig c;
  // Fields not set below reach the library as zero or null instead of leftover stack bytes.
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 2;
  c.model_config.provider = "cpu";
  c.model_config.debug = 0;
  c.model_config.model_type = "zipformer";
  c.model_config.modeling_unit = "";
  c.model_config.bpe_vocab = "";
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  c.enable_endpoint = 1;
  // Endpoint rules, in seconds: 2.4 of silence even when nothing was decoded, 1.8 of silence after
  // some text, or an utterance of 20 whatever the silence. They decide when is_endpoint lets the
  // handler send a final text.
  c.rule1_min_trailing_silence = 2.4f;
  c.rule2_min_trailing_silence = 1.8f;
  c.rule3_min_utterance_length = 20.0f;
  c.hotwords_file = "";
  c.rule_fsts = "";
  c.rule_fars = "";
  const SherpaOnnxOnlineRecognizer* rec = a.CreateOnlineRecognizer(&c);
  if (!rec) return fail("Failed to create online recognizer");
  return std::unique_ptr<OnlineRecognizer>(std::make_unique<SherpaOnlineRecognizer>(a, rec));
}

// Creates a recogniser for this one clip and frees it before returning. The handles are raw, so an
// added early return must destroy whatever exists by then, stream before recogniser.
Result<std::string> transcribe_with_whisper(const fs::path& dir, const std::vector<float>& samples) {
  auto api = sherpa::api();
  if (!api) {
    logger("stt::platform")->error("[stt] {}", api.error());
    return fail("Failed to create Whisper offline recognizer");
  }
  const sherpa::Api& a = **api;
  std::string encoder = c_path(dir / "encoder.int8.onnx");
  std::string decoder = c_path(dir / "decoder.int8.onnx");
  std::string tokens = c_path(dir / "tokens.txt");

  SherpaOnnxOfflineRecognizerConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.whisper.encoder = encoder.c_str();
  c.model_config.whisper.decoder = decoder.c_str();
  c.model_config.whisper.language = "en";
  c.model_config.whisper.task = "transcribe";
  c.model_config.whisper.tail_paddings = -1;
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 2;
  c.model_config.debug = 0;
  c.model_config.provider = "cpu";
  c.model_config.model_type = "whisper";
  c.model_config.modeling_unit = "";
  c.model_config.bpe_vocab = "";
  c.model_config.telespeech_ctc = "";
  c.lm_config.model = "";
  c.lm_config.scale = 1.0f;
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  c.hotwords_file = "";
  c.rule_fsts = "";
  c.rule_fars = "";
  const SherpaOnnxOfflineRecognizer* rec = a.CreateOfflineRecognizer(&c);
  if (!rec) return fail("Failed to create Whisper offline recognizer");
  const SherpaOnnxOfflineStream* stream = a.CreateOfflineStream(rec);
  if (!stream) {
    a.DestroyOfflineRecognizer(rec);
    return fail("Failed to create offline stream");
  }
  a.AcceptWaveformOffline(stream, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  a.DecodeOfflineStream(rec, stream);
  std::string text;
  // A null result is not treated as an error: text stays empty and the call succeeds.
  if (const SherpaOnnxOfflineRecognizerResult* r = a.GetOfflineStreamResult(stream)) {
    text = trim_white_space(r->text ? r->text : "");
    a.DestroyOfflineRecognizerResult(r);
  }
  a.DestroyOfflineStream(stream);
  a.DestroyOfflineRecognizer(rec);
  return text;
}

Engines engines() {
  // The pair is copied out under the lock, so a caller's engines stay the same even if a test
  // swaps them later.
  std::lock_guard lk(g_engines_mu);
  if (g_test_engines) return *g_test_engines;
  return Engines{create_online_recognizer, transcribe_with_whisper};
}

void set_engines_for_tests(std::optional<Engines> e) {
  std::lock_guard lk(g_engines_mu);
  // Passing nullopt brings the library's engines back.
  g_test_engines = std::move(e);
}

}  // namespace orlo::speech
