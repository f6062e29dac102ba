#pragma once
// An application on a temporary data directory with the voice states registered, the
// in-memory credential store, a recorder of emitted events and direct calls of the voice
// command handlers, as the dispatcher's task makes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/keystore.hpp"
#include "dispatch/command.hpp"
#include "support/event_recorder.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"
#include "voice/commands.hpp"
#include "voice/speaker_id.hpp"
#include "voice/state.hpp"

namespace orlo::testing {

class VoiceTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    saved_ = build_config();
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    app_ = make_test_app(dir_);
    app_->manage(std::make_shared<voice::VoiceProfileState>());
    app_->manage(std::make_shared<voice::KokoroState>());
    app_->manage(voice::load_speaker_embedding(*app_));
    events_ = EventRecorder::attach(*app_);
  }
  void TearDown() override { build_config() = saved_; }

  // The answer of a command handler, or its error text.
  Result<json> call(core::CommandFn fn, const std::string& command, json args = json::object()) {
    return orlo::testing::call_handler(app_, fn, command, std::move(args));
  }
  // The answer's JSON text exactly as the page receives it.
  std::string text_of(core::CommandFn fn, const std::string& command, json args = json::object()) {
    shell::Invocation inv{.command = command,
                          .args = std::move(args),
                          .reply = std::make_shared<shell::Reply>([](bool, std::string) {}),
                          .app = app_};
    auto answer = fn(inv);
    return answer ? answer->text() : "error: " + answer.error();
  }

  std::filesystem::path data() const { return dir_.path() / "ca.vantel.orlo-desktop"; }
  std::filesystem::path profile() const { return data() / "voice-profile"; }
  std::filesystem::path samples() const { return profile() / "samples"; }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  TempDir dir_;
  BuildConfig saved_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace orlo::testing
