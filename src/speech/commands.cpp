/*
 * Answers the app's calls for speech recognition, audio clips and model downloads. Streaming goes
 * to the platform layer, while a clip passes through the shared SttState: starting a capture
 * empties its buffer and raises the capturing flag, and transcribing lowers the flag and takes the
 * samples out. Restarting, transcribing and downloading give back `later()` and settle the call
 * through a reply, from a timer or a thread of their own; errors found before that are returned
 * directly.
 */
#include "speech/commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <format>
#include <atomic>

#include "shell/app.hpp"
#include "speech/download.hpp"
#include "speech/model_dir.hpp"
#include "speech/models.hpp"
#include "speech/platform.hpp"
#include "speech/recognizer.hpp"
#include "speech/state.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

core::Answer null_answer() { return core::Answer(json(nullptr)); }

// One transcription at a time: another request is refused while one runs.
std::atomic<bool> g_transcribing{false};

}  // namespace

Result<core::Answer> cmd_speech_start(shell::Invocation& inv) {
  if (Status s = platform::start(inv.app, inv.app->state<SttState>()); !s) return std::move(s).take_error();
  return null_answer();
}

Result<core::Answer> cmd_speech_stop(shell::Invocation& inv) {
  platform::stop(inv.app->state<SttState>());
  return null_answer();
}

Result<core::Answer> cmd_speech_restart(shell::Invocation& inv) {
  auto app = inv.app;
  platform::stop(app->state<SttState>());
  auto reply = core::answer_later(inv);
  // The handler holds the timer itself, as destroying it would cancel the wait. The error code is
  // ignored, so the start is tried however the wait ended.
  auto timer = std::make_shared<boost::asio::steady_timer>(app->runtime().io(), build_config().speech_restart_pause);
  timer->async_wait([timer, reply, app](const boost::system::error_code&) {
    reply.finish(platform::start(app, app->state<SttState>()));
  });
  return core::Answer::later();
}

Result<core::Answer> cmd_get_speech_capabilities(shell::Invocation&) {
  return core::Answer(json{{"available", true}, {"reason", ""}, {"stt", true}, {"voice_profile", false}});
}

Result<core::Answer> cmd_speech_start_capture(shell::Invocation& inv) {
  auto& state = inv.app->state<SttState>();
  // Emptied before the flag goes up, so the old clip isn't carried into the new one. A lock that
  // fails is passed over and capture starts all the same.
  if (auto clip = state.capture_buffer->lock()) (*clip)->clear();
  state.capturing->exchange(true);
  logger("stt")->info("[stt] capture started");
  return null_answer();
}

Result<core::Answer> cmd_speech_stop_capture(shell::Invocation& inv) {
  inv.app->state<SttState>().capturing->exchange(false);
  logger("stt")->info("[stt] capture stopped");
  return null_answer();
}

Result<core::Answer> cmd_speech_transcribe_capture(shell::Invocation& inv) {
  // An early look, taken before the clip is removed, so that this refusal leaves it in the buffer.
  if (g_transcribing.load()) return fail("A transcription is already running");
  auto& state = inv.app->state<SttState>();
  state.capturing->exchange(false);
  std::vector<float> samples;
  {
    ORLO_TRY(auto clip, state.capture_buffer->lock());
    samples.swap(*clip);
  }
  if (samples.empty()) return fail("No audio captured");
  logger("stt")->info("[stt] transcribing {:.1f}s of captured audio with Whisper",
                      static_cast<double>(samples.size()) / 16000.0);
  ORLO_TRY(fs::path dir, find_model_dir(*inv.app, "whisper", "Whisper model files not found"));
  logger("stt::platform")->info("[stt] whisper model dir: {}, audio samples: {}", dir.string(), samples.size());

  // This exchange claims the flag: of two calls that both got past the first look, one alone sees
  // false. From here on each way out must release it.
  if (g_transcribing.exchange(true)) return fail("A transcription is already running");
  auto reply = core::answer_later(inv);
  Transcriber transcribe = engines().offline;
  auto started = lifetime::start_thread("transcribe", [reply, transcribe, dir, samples = std::move(samples)] {
    auto text = transcribe(dir, samples);
    // Released before the reply, so a caller that asks again on getting it isn't refused.
    g_transcribing.store(false);
    if (!text) {
      reply.reject(text.error());
      return;
    }
    logger("stt::platform")->info("[stt] whisper transcription: '{}'", *text);
    reply.resolve(core::Answer(json(*text)));
  });
  if (!started) {
    // The thread that would have released the flag never ran.
    g_transcribing.store(false);
    return fail("Failed to start the transcription: " + started.error());
  }
  return core::Answer::later();
}

Result<core::Answer> cmd_check_models_status(shell::Invocation& inv) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : model_catalog()) {
    nlohmann::ordered_json e;
    e["id"] = row.id;
    e["name"] = row.name;
    e["ready"] = model_ready(*inv.app, row);
    e["size_bytes"] = row.size_bytes;
    list.push_back(std::move(e));
  }
  return core::Answer(list);
}

Result<core::Answer> cmd_download_models(shell::Invocation& inv) {
  // A download takes minutes: it gets a thread of its own instead of a worker of the run time.
  auto app = inv.app;
  auto reply = core::answer_later(inv);
  auto started = lifetime::start_thread("model-download", [app, reply] {
    // A second download is refused inside download_models, so that error comes through the reply.
    reply.finish(download_models(*app, model_catalog()));
  });
  if (!started) return fail("Failed to start the download: " + started.error());
  return core::Answer::later();
}

Result<core::Answer> cmd_get_models_dir(shell::Invocation& inv) {
  // A path may hold bytes that aren't UTF-8, which the JSON library refuses to write out.
  return core::Answer(json(utf8::lossy(models_dir(*inv.app).string())));
}

}  // namespace orlo::speech
