#pragma once
// The voice profile on disk: `voice-profile` in the application data directory, its
// `samples` directory of WAV recordings and the voiceprint files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tasks.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::voice {

inline constexpr const char* kPlatformMessage =
    "Voice profile features require macOS. Windows and Linux support coming soon.";

// `voice-profile` under the data directory (the relative `voice-profile` when that cannot be
// resolved); created with missing parents when `create` is set, failures ignored.
std::filesystem::path voice_profile_dir(const shell::App& app, bool create = true);
// `samples` in the profile directory, created the same way.
std::filesystem::path voice_samples_dir(const shell::App& app, bool create = true);
// `voiceprint.json` in the profile directory; the file itself is not created.
std::filesystem::path voiceprint_json_path(const shell::App& app);

// True when the entry's metadata can be read (through links); an entry of any kind counts.
bool entry_exists(const std::filesystem::path& p);

// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// True for a direct entry name that is a sample: its extension is exactly ".wav".
bool is_sample_name(const std::filesystem::path& name);

// The sample file named by an id from the page, or nothing when the id is not a plain file
// name (empty, ".", "..", or holding "/", "\", ":" or NUL), so it can never leave the folder.
std::optional<std::filesystem::path> sample_file(const std::filesystem::path& samples_dir, std::string_view id);

// The full paths of the samples in directory order; none when the directory cannot be read.
std::vector<std::filesystem::path> sample_paths(const std::filesystem::path& samples_dir);

// The samples with their creation times, sorted by `created_at` (empty first, ties in
// directory order); every duration is 5 s, the file is not examined.
std::vector<records::VoiceSample> list_voice_samples(const std::filesystem::path& samples_dir);

}  // namespace orlo::voice
