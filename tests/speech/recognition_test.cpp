// Recognition runs through the commands: the streaming model search, the capture thread with
// its events and failures, stop and restart; and one-shot capture with its transcription.
#include <gtest/gtest.h>

#include <fstream>

#include "core/dispatch.hpp"
#include "speech/state.hpp"
#include "speech_fixture.hpp"
#include "support/event_recorder.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::speech {
namespace {

using namespace orlo::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = make_test_app(dir_);
    app_->manage(std::make_shared<SttState>());
    events_ = EventRecorder::attach(*app_);
  }
  void TearDown() override {
    call("speech_stop");
    // The capture thread ends on its own; give it the moment it needs before the app goes.
    for (int i = 0; i < 200 && state().running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  SttState& state() { return app_->state<SttState>(); }
  fs::path models() { return dir_.path() / "ca.vantel.orlo-desktop" / "models"; }
  void install_model(const std::string& name) {
    fs::create_directories(models() / name);
    std::ofstream(models() / name / "tokens.txt") << "a 0\n";
  }

  // The command's answer: {true, value} or {false, error text}.
  std::pair<bool, json> call(const std::string& cmd) {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation(cmd, json::object(), rec, app_);
    EXPECT_TRUE(core::invoke_handler(inv)) << cmd;
    EXPECT_TRUE(rec->wait(10000)) << cmd << " was not answered";
    return {rec->ok.value_or(false), rec->value};
  }
  std::vector<std::pair<std::string, std::string>> speech() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events_->named("native-speech")) out.emplace_back(e["type"], e["text"]);
    return out;
  }
  // Waits for the `n`-th event whose type and text are given.
  bool wait_speech(const std::string& type, const std::string& text, int n = 1) {
    for (int i = 0; i < 1000; ++i) {
      int seen = 0;
      for (const auto& e : speech()) seen += e.first == type && e.second == text;
      if (seen >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempDir dir_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
};

TEST_F(SpeechCommands, WithoutModelOrLibraryStartAnswersThePartsTexts) {
  auto none = call("speech_start");
  EXPECT_EQ(none, std::make_pair(false, json("STT model files not found — download models from Settings")));
  // With a microphone, a folder with a token table but no model files is chosen, and the real
  // library refuses it.
  auto audio = std::make_shared<FakeAudio>();
  audio::set_audio_host(std::make_shared<FakeHost>(audio));
  install_model("stt");
  EXPECT_EQ(call("speech_start"), std::make_pair(false, json("Failed to create online recognizer")));
  // With no library at all the answer is the same.
  TempDir empty;
  std::string saved = std::exchange(build_config().sherpa_onnx_dir, empty.path().string());
  EXPECT_EQ(call("speech_start"), std::make_pair(false, json("Failed to create online recognizer")));
  build_config().sherpa_onnx_dir = saved;
  EXPECT_FALSE(state().running->load());
  EXPECT_EQ(state().generation->load(), 0u);
  // Stopping what never started answers null and changes nothing.
  EXPECT_EQ(call("speech_stop"), std::make_pair(true, json(nullptr)));
  EXPECT_FALSE(state().running->load());
  EXPECT_TRUE(speech().empty());
  // Without a microphone the model is never loaded, so the start says what is missing first.
  audio->fail = FakeAudio::Fail::NoDevice;
  EXPECT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  EXPECT_TRUE(wait_speech("error", "No microphone found"));
  audio::set_audio_host(nullptr);
}

TEST_F(SpeechCommands, ARunListensRecognisesAndStops) {
  FakeSpeechEngines fake;
  fake.audio->config = {2, 48000};
  fake.script->steps = {{"turn on", false}, {"turn on the lights", true}};
  install_model("stt");

  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening"));
  EXPECT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));  // already running
  EXPECT_EQ(fake.recognizers_created.load(), 1);
  EXPECT_EQ(state().generation->load(), 1u);

  fake.audio->feed(std::vector<float>(960, 0.25f));  // 480 stereo frames at 48 kHz
  fake.audio->feed(std::vector<float>(960, 0.25f));
  ASSERT_TRUE(fake.audio->wait_delivered(2));
  EXPECT_EQ(call("speech_stop"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "stopped"));
  EXPECT_EQ(speech(), (std::vector<std::pair<std::string, std::string>>{{"status", "listening"},
                                                                      {"interim", "turn on"},
                                                                      {"final", "turn on the lights"},
                                                                      {"status", "stopped"}}));
  EXPECT_EQ(fake.script->fed, (std::vector<std::size_t>{160, 160}));
  EXPECT_FALSE(state().running->load());
  EXPECT_TRUE(fake.script->released.load());
  EXPECT_EQ(fake.audio->streams_released, 1);
  EXPECT_TRUE(fs::exists(dir_.path() / "ca.vantel.orlo-desktop" / "voice-profile" / "last_audio.raw"));
}

// A start that finds no usable microphone loads no model: the voice loop tries again after
// every recogniser error, and each try must cost next to nothing.
TEST_F(SpeechCommands, AudioFailuresEndTheRunWithOneErrorEvent) {
  struct Case {
    FakeAudio::Fail fail;
    std::string event;
    bool builds_recogniser;
  };
  const Case cases[] = {
      {FakeAudio::Fail::NoDevice, "No microphone found", false},
      {FakeAudio::Fail::Config, std::string("Audio config error: ") + audio::kDeviceGone, false},
      {FakeAudio::Fail::Build, std::string("Audio stream error: ") + audio::kStreamConfigNotSupported, true},
      {FakeAudio::Fail::Play, std::string("Failed to start audio: ") + audio::kStreamDeviceGone, true},
  };
  install_model("stt");
  int n = 0;
  for (const auto& c : cases) {
    FakeSpeechEngines fake;
    fake.audio->fail = c.fail;
    ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr))) << c.event;
    ASSERT_TRUE(wait_speech("error", c.event)) << c.event;
    for (int i = 0; i < 200 && state().running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(state().running->load()) << c.event;  // so that a later start tries again
    EXPECT_EQ(state().generation->load(), static_cast<std::uint32_t>(++n)) << c.event;
    EXPECT_EQ(fake.recognizers_created.load(), c.builds_recogniser ? 1 : 0) << c.event;
    if (c.builds_recogniser) {
      for (int i = 0; i < 200 && !fake.script->released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(fake.script->released.load()) << c.event;
    }
  }
  EXPECT_EQ(speech().size(), 4u);  // no "listening", no "stopped"
}

TEST_F(SpeechCommands, StartsAgainWithoutAMicrophoneLoadNoModelUntilOneIsThere) {
  FakeSpeechEngines fake;
  fake.audio->fail = FakeAudio::Fail::NoDevice;
  install_model("stt");
  for (int round = 1; round <= 5; ++round) {
    ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr))) << round;
    ASSERT_TRUE(wait_speech("error", "No microphone found", round)) << round;
    for (int i = 0; i < 200 && state().running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fake.recognizers_created.load(), 0);
  // A microphone plugged in later is picked up by the next start.
  fake.audio->fail = FakeAudio::Fail::None;
  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening"));
  EXPECT_EQ(fake.recognizers_created.load(), 1);
}

TEST_F(SpeechCommands, AStreamFailingWhileListeningReportsAndEndsTheRun) {
  FakeSpeechEngines fake;
  install_model("stt");
  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening"));
  fake.audio->fail_stream("DeviceNotAvailable");
  ASSERT_TRUE(wait_speech("error", "Audio stream error: DeviceNotAvailable"));
  for (int i = 0; i < 200 && state().running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(state().running->load());
  // The dead run's sending end is taken by the next stop without an error; a new start works.
  EXPECT_EQ(call("speech_stop"), std::make_pair(true, json(nullptr)));
  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening", 2));
  EXPECT_EQ(speech().size(), 3u);  // listening, error, listening: no "stopped" after a failure
}

TEST_F(SpeechCommands, RestartKeepsTheNewRunsFlagWhenTheOldTeardownIsSlow) {
  FakeSpeechEngines fake;
  fake.audio->release_delay = std::chrono::milliseconds(400);  // longer than the restart pause
  build_config().speech_restart_pause = std::chrono::milliseconds(20);
  install_model("stt");
  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening"));
  ASSERT_EQ(call("speech_restart"), std::make_pair(true, json(nullptr)));
  build_config().speech_restart_pause = std::chrono::milliseconds(100);
  ASSERT_TRUE(wait_speech("status", "stopped"));  // the old run's teardown ended after the new start
  EXPECT_EQ(state().generation->load(), 2u);
  EXPECT_TRUE(state().running->load());
  ASSERT_TRUE(wait_speech("status", "listening", 2));
  fake.script->steps = {{"still heard", false}};
  fake.audio->feed(std::vector<float>(160, 0.1f));
  ASSERT_TRUE(wait_speech("interim", "still heard"));
}

TEST_F(SpeechCommands, CapabilitiesAreFixed) {
  EXPECT_EQ(call("get_speech_capabilities"),
            std::make_pair(true, json{{"available", true}, {"stt", true}, {"voice_profile", false}, {"reason", ""}}));
}

TEST_F(SpeechCommands, TranscribeAnswersItsFailureTexts) {
  // No clip: capture was switched on but no run gathered audio.
  EXPECT_EQ(call("speech_start_capture"), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("speech_transcribe_capture"), std::make_pair(false, json("No audio captured")));
  EXPECT_FALSE(state().capturing->load());

  struct Case {
    bool install;
    std::string answer;
  };
  const Case cases[] = {
      {false, "Whisper model files not found"},
      {true, "Failed to create Whisper offline recognizer"},  // the real library, no model files
  };
  for (const auto& c : cases) {
    if (c.install) install_model("whisper");
    {
      auto clip = state().capture_buffer->lock();
      (*clip)->assign(16000, 0.0f);
    }
    EXPECT_EQ(call("speech_transcribe_capture"), std::make_pair(false, json(c.answer)));
    auto clip = state().capture_buffer->lock();
    EXPECT_TRUE((*clip)->empty()) << "a failed transcription does not keep the clip";
  }
}

TEST_F(SpeechCommands, OneShotCaptureGathersWhileOnAndTranscribesOffTheMainThread) {
  FakeSpeechEngines fake;
  std::thread::id transcribed_on;
  fake.transcribe = [&](const std::vector<float>& s) {
    transcribed_on = std::this_thread::get_id();
    return Result<std::string>("heard " + std::to_string(s.size()));
  };
  install_model("stt");
  install_model("whisper");
  ASSERT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  ASSERT_TRUE(wait_speech("status", "listening"));

  fake.audio->feed(std::vector<float>(160, 0.1f));  // before capture: not kept
  ASSERT_TRUE(fake.audio->wait_delivered(1));
  call("speech_start_capture");
  fake.audio->feed(std::vector<float>(160, 0.1f));
  ASSERT_TRUE(fake.audio->wait_delivered(2));
  call("speech_start_capture");  // starts again from empty
  fake.audio->feed(std::vector<float>(160, 0.1f));
  fake.audio->feed(std::vector<float>(160, 0.1f));
  ASSERT_TRUE(fake.audio->wait_delivered(4));
  call("speech_stop_capture");
  fake.audio->feed(std::vector<float>(160, 0.1f));  // after the stop: not kept
  ASSERT_TRUE(fake.audio->wait_delivered(5));

  EXPECT_EQ(call("speech_transcribe_capture"), std::make_pair(true, json("heard 320")));
  EXPECT_NE(transcribed_on, std::this_thread::get_id());
  EXPECT_EQ(call("speech_transcribe_capture"), std::make_pair(false, json("No audio captured")));
}

}  // namespace
}  // namespace orlo::speech
