#pragma once
// Fetching, unpacking and verifying the missing speech models, with `model-download-progress`
// events.
#include <span>

#include "speech/models.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::speech {

// Downloads every row of `catalog` that `model_ready` finds missing, one after another, from
// `cdn_origin` + "/orlo-desktop/models/" + archive file. One call at a time in the process:
// a call while another runs is refused with "Model download already in progress".
Status download_models(shell::App& app, std::span<const ModelArchive> catalog);

// At start: removes, on a thread of its own, what a download of `catalog` cut short by a quit
// or a crash left in the models folder (the unpacking folder, archives, empty model folders).
// A download asked for meanwhile waits for it.
void clean_up_interrupted_downloads(shell::App& app, std::span<const ModelArchive> catalog);

}  // namespace orlo::speech
