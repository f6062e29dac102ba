/*
 * Finds the speech library, loads it and hands out a table of its functions. A call to api() picks
 * the first folder holding the library file and passes it to load_from(), which returns the stored
 * table or has open_library() build and check a new one. The returned pointers stay valid because
 * stored tables are never removed.
 */
#include "sherpa/library.hpp"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "util/build_config.hpp"
#include "util/install_paths.hpp"
#include "util/log.hpp"

namespace orlo::sherpa {

namespace fs = std::filesystem;

namespace {

// Guards the map, and is held during the load as well, so two threads asking for one folder cannot
// both open it.
std::mutex g_mu;
// Loaded libraries by folder; never unloaded.
std::map<fs::path, std::unique_ptr<Api>>& loaded() {
  // Allocated and never deleted, so no destructor runs at exit while other threads may still use a
  // table.
  static auto* m = new std::map<fs::path, std::unique_ptr<Api>>();
  return *m;
}

// Adds each absent name to `missing` instead of stopping, so one error lists them all, as in "A,
// B".
template <class Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!out) missing += missing.empty() ? name : std::string(", ") + name;
  return out != nullptr;
}

Result<std::unique_ptr<Api>> open_library(const fs::path& dir) {
  fs::path file = dir / kLibraryFile;
  // RTLD_LOCAL: the library's symbols stay out of the program's namespace.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  if (!handle) {
    const char* why = dlerror();
    return fail("Cannot load " + file.string() + ": " + (why ? why : "unknown error"));
  }
  auto api = std::make_unique<Api>();
  api->dir = dir;
  std::string missing;
// The member name supplies both sides: GetVersionStr looks up "SherpaOnnxGetVersionStr" and fills
// api->GetVersionStr.
#define ORLO_SHERPA_FN(member) resolve(handle, "SherpaOnnx" #member, api->member, missing)
  ORLO_SHERPA_FN(GetVersionStr);
  ORLO_SHERPA_FN(GetGitSha1);
  ORLO_SHERPA_FN(CreateOnlineRecognizer);
  ORLO_SHERPA_FN(DestroyOnlineRecognizer);
  ORLO_SHERPA_FN(CreateOnlineStream);
  ORLO_SHERPA_FN(DestroyOnlineStream);
  ORLO_SHERPA_FN(OnlineStreamAcceptWaveform);
  ORLO_SHERPA_FN(OnlineStreamInputFinished);
  ORLO_SHERPA_FN(IsOnlineStreamReady);
  ORLO_SHERPA_FN(DecodeOnlineStream);
  ORLO_SHERPA_FN(GetOnlineStreamResult);
  ORLO_SHERPA_FN(DestroyOnlineRecognizerResult);
  ORLO_SHERPA_FN(OnlineStreamReset);
  ORLO_SHERPA_FN(OnlineStreamIsEndpoint);
  ORLO_SHERPA_FN(CreateOfflineRecognizer);
  ORLO_SHERPA_FN(DestroyOfflineRecognizer);
  ORLO_SHERPA_FN(CreateOfflineStream);
  ORLO_SHERPA_FN(DestroyOfflineStream);
  ORLO_SHERPA_FN(AcceptWaveformOffline);
  ORLO_SHERPA_FN(DecodeOfflineStream);
  ORLO_SHERPA_FN(GetOfflineStreamResult);
  ORLO_SHERPA_FN(DestroyOfflineRecognizerResult);
  ORLO_SHERPA_FN(CreateOfflineTts);
  ORLO_SHERPA_FN(DestroyOfflineTts);
  ORLO_SHERPA_FN(OfflineTtsSampleRate);
  ORLO_SHERPA_FN(OfflineTtsNumSpeakers);
  ORLO_SHERPA_FN(OfflineTtsGenerate);
  ORLO_SHERPA_FN(DestroyOfflineTtsGeneratedAudio);
  ORLO_SHERPA_FN(CreateSpeakerEmbeddingExtractor);
  ORLO_SHERPA_FN(DestroySpeakerEmbeddingExtractor);
  ORLO_SHERPA_FN(SpeakerEmbeddingExtractorDim);
  ORLO_SHERPA_FN(SpeakerEmbeddingExtractorCreateStream);
  ORLO_SHERPA_FN(SpeakerEmbeddingExtractorIsReady);
  ORLO_SHERPA_FN(SpeakerEmbeddingExtractorComputeEmbedding);
  ORLO_SHERPA_FN(SpeakerEmbeddingExtractorDestroyEmbedding);
#undef ORLO_SHERPA_FN
  // Must precede the first call through the table, since an absent function leaves a null pointer
  // in it.
  if (!missing.empty()) {
    dlclose(handle);
    return fail(file.string() + " lacks " + missing);
  }
  const char* version = api->GetVersionStr();
  api->version = version ? version : "";
  if (api->version != kExpectedVersion) {
    // Nothing of the library has run but its version query; closing it is safe.
    dlclose(handle);
    return fail("sherpa-onnx version " + api->version + " found in " + dir.string() + ", " + kExpectedVersion +
                " expected");
  }
  const char* sha = api->GetGitSha1();
  logger("sherpa")->info("sherpa-onnx {} ({}) loaded from {}", api->version, sha ? sha : "", dir.string());
  return api;
}

}  // namespace

// Gives at most one folder, and none when no private library folder is known.
std::vector<fs::path> library_dirs() {
  if (!build_config().sherpa_onnx_dir.empty()) return {fs::path(build_config().sherpa_onnx_dir)};
  fs::path dir = util::private_library_dir();
  if (dir.empty()) return {};
  return {dir / "sherpa-onnx"};
}

// Folders are compared as written, without resolving links or dots: "/a/b" and "/a/./b" get
// separate entries. Only a successful load is stored.
Result<const Api*> load_from(const fs::path& dir) {
  std::lock_guard lk(g_mu);
  auto& m = loaded();
  if (auto it = m.find(dir); it != m.end()) return static_cast<const Api*>(it->second.get());
  ORLO_TRY(std::unique_ptr<Api> api, open_library(dir));
  // Taken before the move empties `api`; the table itself stays at the same address.
  const Api* p = api.get();
  m.emplace(dir, std::move(api));
  return p;
}

Result<const Api*> api() {
  std::string looked;
  for (const auto& dir : library_dirs()) {
    // With an error code, a folder that cannot be examined counts as lacking the file instead of
    // throwing.
    std::error_code ec;
    if (!fs::exists(dir / kLibraryFile, ec)) {
      looked += looked.empty() ? dir.string() : ", " + dir.string();
      continue;
    }
    // The first folder with the file decides: if its library is refused, that error is returned
    // and no further folder is tried.
    return load_from(dir);
  }
  return fail("sherpa-onnx library not found (looked in " + looked + ")");
}

}  // namespace orlo::sherpa
