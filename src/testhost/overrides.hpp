#pragma once
// The test entry point's `--overrides FILE`: a JSON object of `BuildConfig` values, applied
// before the program runs, so that executable-level and browser tests can point the program's
// origins at local fakes and shorten its time-outs. Keys are the member names; texts are JSON
// strings and durations whole milliseconds. The shipped executable has none of this.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/build_config.hpp"
#include "util/result.hpp"

namespace orlo::testhost {

// Applies every member of `doc` to `cfg`. An unknown key or a value of the wrong type is an
// error, and `cfg` is then left as it was.
Status apply_overrides(const nlohmann::json& doc, BuildConfig& cfg);

// Reads `file` (a JSON object) and applies it as above.
Status apply_overrides_file(const std::filesystem::path& file, BuildConfig& cfg);

}  // namespace orlo::testhost
