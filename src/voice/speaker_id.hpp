#pragma once
// Speaker identity: the enrolled embedding loaded at start, its status, and the neural
// embedding, which needs a speaker-verification model this platform does not have.
#include <memory>
#include <nlohmann/json.hpp>

#include "util/result.hpp"
#include "voice/state.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::voice {

inline constexpr const char* kVerificationUnavailable = "Speaker verification not yet available on this platform";

// The state for the set-up step: the embedding of `voice-profile/voiceprint.bin` when usable,
// and the match threshold. Creates the profile directory; never fails.
std::shared_ptr<SpeakerIdState> load_speaker_embedding(const shell::App& app);

// The start-up task: a profile with a voiceprint and samples but no embedding asks for one.
void ensure_neural_embedding(const shell::App& app);

// Always fails here with `kVerificationUnavailable`; reads and writes nothing.
Status create_neural_embedding();

// {enrolled, model_loaded, threshold}.
nlohmann::ordered_json speaker_id_status(shell::App& app);

}  // namespace orlo::voice
