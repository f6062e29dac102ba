/*
 * Checks a speech request and produces its clip with the local engine. The engine is built from
 * the model files by the first request that passes the checks, then kept in the shared state for
 * later ones. Its lock is held through generation, so clips are made one at a time.
 */
#include "voice/kokoro.hpp"

#include <cmath>
#include <string>

#include "shell/app.hpp"
#include "voice/kokoro_engine.hpp"
#include "voice/kokoro_voices.hpp"
#include "voice/profile_paths.hpp"
#include "voice/state.hpp"

namespace orlo::voice {

Status check_kokoro_request(std::string_view text, std::int32_t sid, double speed) {
  // Ids run from 0 to the count less one: with 25 voices, 24 passes and 25 is refused.
  const auto voices = static_cast<std::int32_t>(kokoro_voices().size());
  if (sid < 0 || sid >= voices)
    return fail("Unknown voice: voiceSid " + std::to_string(sid) + " is not between 0 and " + std::to_string(voices - 1));
  // NaN compares false with both limits, so only isfinite stops it.
  if (!std::isfinite(speed) || speed < kMinKokoroSpeed || speed > kMaxKokoroSpeed)
    return fail("Invalid speed: it must be between 0.1 and 10");
  if (text.empty()) return fail("Nothing to speak: the text is empty");
  if (text.find('\0') != std::string_view::npos) return fail("The text to speak contains a NUL character");
  if (text.size() > kMaxKokoroTextBytes)
    return fail("The text to speak is too long (more than " + std::to_string(kMaxKokoroTextBytes) + " bytes)");
  return {};
}

Result<KokoroClip> kokoro_speak(shell::App& app, std::string_view text, std::int32_t sid, double speed) {
  if (auto s = check_kokoro_request(text, sid, speed); !s) return std::move(s).take_error();
  auto& state = app.state<KokoroState>();
  {
    auto engine = state.engine.lock();
    // Tested under the lock, so that two first requests cannot both build an engine. A failure
    // leaves the slot empty, and the next request tries again.
    if (!*engine) {
      auto dir = kokoro_model_dir(app);
      if (!kokoro_files_present(dir)) return fail("Kokoro model not downloaded. Call kokoro_download_model first.");
      auto created = create_kokoro_engine(dir);
      if (!created) return std::move(created).take_error();
      *engine = std::move(*created);
    }
  }
  auto engine = state.engine.lock();
  // The lock was released in between, so the slot is tested again before it is dereferenced.
  if (!*engine) return fail("TTS not initialized");
  auto clip = generate_clip(**engine, std::string(text), sid, static_cast<float>(speed));
  if (!clip) return fail("TTS generation failed: " + clip.error());
  return clip;
}

}  // namespace orlo::voice
