#pragma once
// Installed office, design and editor applications from a fixed table of application
// bundles, and the opener that hands an exported document to the desktop (or to one of the
// detected applications).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::documents {

struct DetectedApp {
  std::string id, name, path, category;
};

// The table's candidates found under `BuildConfig::apps_root`, in table order, each with its
// first present path. A plain Linux machine has none of them.
std::vector<DetectedApp> detect_apps();
nlohmann::ordered_json to_json(const DetectedApp& app);

// Starts the opener for `file` and does not wait for it. `file` must be an absolute path to
// a regular file in the export folder; `app_path` must be empty (the desktop's default
// handler, `xdg-open`) or the path of an application that detection reports, which is then
// started with the file as its one argument. Error: "Failed to open: {reason}".
Status open_with_app(const std::string& file, const std::string& app_path);

}  // namespace orlo::documents
