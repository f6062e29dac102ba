/*
 * Maps the voice profile to paths and lists the samples found there. The directory helpers build
 * on each other, profile first and then `samples`, and create what they name unless told not to.
 * `list_voice_samples` takes its files from `sample_paths`, while `sample_file` goes the other
 * way, from an id to a path.
 */
#include "voice/profile_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "shell/app.hpp"
#include "util/timestamp.hpp"
#include "util/utf8.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

fs::path ensure(fs::path dir, bool create) {
  if (create) {
    std::error_code ec;
    // The error is dropped and the path returned anyway; a caller then meets the missing directory
    // when it uses it.
    fs::create_directories(dir, ec);
  }
  return dir;
}

// The file's creation (birth) time through links, as an RFC 3339 UTC text; empty when the
// metadata cannot be read. File systems without a birth time give the change time.
std::string created_at(const fs::path& file) {
  struct statx stx {};
  // Flags of 0 make `statx` follow links, so a linked sample shows the time of its target.
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_CTIME, &stx) != 0) return {};
  // `stx_mask` tells which fields the kernel really filled in, so it must be tested before
  // `stx_btime` is used.
  const auto& ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
  return rfc3339_utc(t);
}

}  // namespace

fs::path voice_profile_dir(const shell::App& app, bool create) {
  auto data = app.app_data_dir();
  return ensure((data ? *data : fs::path()) / "voice-profile", create);
}

fs::path voice_samples_dir(const shell::App& app, bool create) {
  // `create` is passed to both levels, so with false neither directory is made.
  return ensure(voice_profile_dir(app, create) / "samples", create);
}

// Uses the default `create`, so merely asking for this path makes the profile directory.
fs::path voiceprint_json_path(const shell::App& app) { return voice_profile_dir(app) / "voiceprint.json"; }

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) { return utf8::lossy(p.native()); }

bool is_sample_name(const fs::path& name) { return name.extension() == ".wav"; }

std::optional<fs::path> sample_file(const fs::path& samples_dir, std::string_view id) {
  // The explicit length 4 keeps the NUL in the set; without it the view would end before that
  // character.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    return std::nullopt;
  // The suffix is appended, not swapped in: the id `a.b` names `a.b.wav`, whose stem is `a.b`
  // again.
  return samples_dir / (std::string(id) + ".wav");
}

std::vector<fs::path> sample_paths(const fs::path& samples_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(samples_dir, ec), end;
  // The error-code forms keep a directory failure from throwing; one met midway ends the loop with
  // the paths gathered so far.
  for (; !ec && it != end; it.increment(ec))
    if (is_sample_name(it->path().filename())) out.push_back(it->path());
  return out;
}

std::vector<records::VoiceSample> list_voice_samples(const fs::path& samples_dir) {
  std::vector<records::VoiceSample> out;
  for (const auto& path : sample_paths(samples_dir)) {
    std::string id = path_text(path.stem());
    out.push_back({id, id + ".wav", 5.0, created_at(path)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

}  // namespace orlo::voice
