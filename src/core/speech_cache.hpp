#pragma once
// Start-up pruning of the cached cloud speech clips in `tts-cache`.
#include <cstddef>
#include <filesystem>

namespace orlo::core {

inline constexpr std::size_t kSpeechCacheKeep = 50;

// Keeps the `keep` most recently written clips (`tts_*.mp3`) and deletes the older ones.
// A missing or unlistable folder, or a failed deletion, is passed over. Returns the number
// deleted.
std::size_t prune_speech_cache(const std::filesystem::path& dir, std::size_t keep = kSpeechCacheKeep);

}  // namespace orlo::core
