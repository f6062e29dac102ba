#pragma once
// The voice profile's operations: listing, status, deletion and clearing of the samples.
// Recording, playback and building the voiceprint need the voice tool, which this platform
// does not have: they answer the platform message once their own checks have passed.
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::voice {

// The platform message: no voice tool here; nothing is created.
Result<std::string> record_sample(shell::App& app, double duration);
// Ends a running recording; nothing ever runs on this platform.
void stop_recording(shell::App& app);
// {enrolled, sample_count, samples, voiceprint_exists}.
nlohmann::ordered_json profile_status(shell::App& app);
// Removes the sample if it exists; an id that names no sample is no error.
// Error: "Failed to delete: {}".
Status delete_sample(shell::App& app, std::string_view sample_id);
// "Sample not found", else the platform message.
Status play_sample(shell::App& app, std::string_view sample_id);
// "Need at least 2 voice samples to create a voiceprint", else the platform message.
Result<std::string> create_voiceprint(shell::App& app);
// Removes the whole profile directory and forgets the enrolled speaker embedding.
// Error: "Failed to clear: {}".
Status clear_profile(shell::App& app);

}  // namespace orlo::voice
