/*
 * Lists the clips of the cache folder, sorts them by write time and deletes from the oldest end
 * until `keep` are left; files that do not match the clip naming are never counted or touched.
 */
#include "core/speech_cache.hpp"

#include <algorithm>
#include <vector>

namespace orlo::core {

namespace fs = std::filesystem;

std::size_t prune_speech_cache(const fs::path& dir, std::size_t keep) {
  struct Clip {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Clip> clips;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return 0;
    const auto name = it->path().filename().string();
    // Only the clips the speech command writes: "tts_<number>.mp3".
    if (name.rfind("tts_", 0) != 0 || it->path().extension() != ".mp3") continue;
    // An error code for each entry, so that one unreadable file is skipped without ending the
    // listing.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    clips.push_back({it->path(), written});
  }
  if (clips.size() <= keep) return 0;
  std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.written < b.written; });
  std::size_t deleted = 0;
  // With 53 clips and `keep` 50, i runs over 0, 1 and 2: the three oldest go.
  for (std::size_t i = 0; i + keep < clips.size(); ++i) {
    std::error_code rm_ec;
    if (fs::remove(clips[i].path, rm_ec)) ++deleted;
  }
  return deleted;
}

}  // namespace orlo::core
