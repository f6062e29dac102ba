#include "speech/platform.hpp"

#include <optional>

#include "shell/app.hpp"
#include "speech/audio.hpp"
#include "speech/model_dir.hpp"
#include "speech/pipeline.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::speech::platform {

namespace fs = std::filesystem;

namespace {

auto log() { return logger("stt::platform"); }

// Clears `running` unless a newer recognition run has started meanwhile: a restart gives the
// old thread only a moment to finish, and its end must not silence the new run.
void end_run(const CaptureInputs& in) {
  if (in.generation->load() == in.run) in.running->store(false);
}

}  // namespace

Status start(const std::shared_ptr<shell::App>& app, SttState& state) {
  log()->info("[stt] start() called");
  if (state.running->load()) {
    log()->info("[stt] already running, skipping");
    return {};
  }
  auto dir = find_model_dir(*app, "stt", kSttModelNotFound);
  if (!dir) {
    log()->error("[stt] model dir error: {}", dir.error());
    return std::move(dir).take_error();
  }
  log()->info("[stt] model dir: {}", dir->string());
  // The microphone is opened before the model is loaded: the voice loop starts again after
  // every recogniser error, and on a machine without one each try then costs a device query.
  std::unique_ptr<audio::InputDevice> device = audio::audio_host()->default_input_device();
  std::optional<Result<audio::InputConfig>> config;
  std::unique_ptr<OnlineRecognizer> recognizer;
  if (device) config.emplace(device->default_input_config());
  if (config && *config) {
    ORLO_TRY(recognizer, engines().online(*dir));
    log()->info("[stt] recognizer created, starting audio capture");
  }

  state.running->exchange(true);
  std::uint32_t run = state.generation->fetch_add(1) + 1;

  StopChannel channel = make_stop_channel();
  {
    auto guard = state.stop_sender.lock();
    if (guard) {
      // Dropping the old sending end closes the channel of an earlier run still waiting on it.
      (*guard)->reset();
      (*guard)->emplace(std::move(channel.sender));
    }
  }

  CaptureInputs inputs{app,
                       state.running,
                       state.generation,
                       state.capturing,
                       state.capture_buffer,
                       std::move(channel.receiver),
                       std::move(device),
                       std::move(config),
                       std::move(recognizer),
                       run};
  auto shared = std::make_shared<CaptureInputs>(std::move(inputs));
  auto started = lifetime::start_thread("stt-capture", [shared] { run_capture_thread(std::move(*shared)); });
  if (!started) {
    // The inputs, the recogniser among them, go with the thread's function.
    if (state.generation->load() == run) state.running->store(false);
    return fail("Failed to start the capture thread: " + started.error());
  }
  return {};
}

void stop(SttState& state) {
  state.running->exchange(false);
  std::optional<StopSender> sender;
  if (auto guard = state.stop_sender.lock()) {
    if (**guard) sender.emplace(std::move(***guard));
    (*guard)->reset();
  }
  if (sender) (void)sender->send();
}

void run_capture_thread(CaptureInputs in) {
  shell::App& app = *in.app;
  if (!in.device) {
    emit_native_speech(app, "error", "No microphone found");
    end_run(in);
    return;
  }
  if (!*in.config) {
    emit_native_speech(app, "error", "Audio config error: " + in.config->error());
    end_run(in);
    return;
  }
  const audio::InputConfig config = **in.config;
  std::unique_ptr<audio::InputDevice> device = std::move(in.device);
  in.recognizer->open_stream();

  fs::path data_dir;
  if (auto d = app.app_data_dir()) data_dir = *d;
  std::error_code ec;
  fs::create_directories(data_dir / "voice-profile", ec);

  AudioBlockHandler::Inputs block_inputs{in.app,
                                         in.running,
                                         in.generation,
                                         in.capturing,
                                         in.capture_buffer,
                                         in.recognizer.get(),
                                         data_dir / "voice-profile" / "last_audio.raw",
                                         config.channels,
                                         static_cast<double>(config.sample_rate),
                                         in.run};
  auto handler = std::make_shared<AudioBlockHandler>(std::move(block_inputs));
  // A stream that fails while capturing ends the run: the page hears of it, and the next
  // `speech_start` can try again.
  auto on_error = [app = in.app, abort = in.stop.aborter()](const std::string& diagnostic) {
    log()->error("Audio stream error: {}", diagnostic);
    emit_native_speech(*app, "error", "Audio stream error: " + diagnostic);
    abort();
  };
  auto stream = device->build_input_stream(
      config, [handler](std::span<const float> block) { (*handler)(block); }, std::move(on_error));
  log()->info("[stt] audio stream built, checking result...");
  if (!stream) {
    log()->error("[stt] audio stream build failed: {}", stream.error());
    emit_native_speech(app, "error", "Audio stream error: " + stream.error());
    end_run(in);
    return;
  }
  log()->info("[stt] audio stream created OK");
  if (Status played = (*stream)->play(); !played) {
    log()->error("[stt] audio play failed: {}", played.error());
    emit_native_speech(app, "error", "Failed to start audio: " + played.error());
    end_run(in);
    stream->reset();
    return;
  }
  log()->info("[stt] audio stream playing, listening for speech");
  emit_native_speech(app, "status", "listening");

  bool stopped = in.stop.wait();

  // The audio stream (and with it the layer's thread) goes before the recogniser it feeds.
  stream->reset();
  handler.reset();
  end_run(in);
  in.recognizer.reset();
  // A run ended by a failed stream has already reported its error.
  if (stopped) emit_native_speech(app, "status", "stopped");
}

}  // namespace orlo::speech::platform
