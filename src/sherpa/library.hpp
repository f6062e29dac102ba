#pragma once
// The sherpa-onnx C interface, loaded at run time (dlopen) from the shared libraries of the
// npm package `sherpa-onnx-linux-x64`. The program runs without them: speech commands then
// answer their usual failure texts. A library of another version than the one whose layout
// c_api.hpp declares is refused, since its structures could be read differently.
#include <filesystem>
#include <string>
#include <vector>

#include "sherpa/c_api.hpp"
#include "util/result.hpp"

namespace orlo::sherpa {

// The version whose structures c_api.hpp declares.
inline constexpr const char* kExpectedVersion = "1.13.8";
// The file that holds the C interface; ONNX Runtime is found beside it by the library itself.
inline constexpr const char* kLibraryFile = "libsherpa-onnx-c-api.so";

// Every function of the C interface this program uses, resolved from one loaded library.
struct Api {
  std::filesystem::path dir;  // the folder the library was loaded from
  std::string version;
  GetVersionStrFn GetVersionStr = nullptr;
  GetGitSha1Fn GetGitSha1 = nullptr;

  CreateOnlineRecognizerFn CreateOnlineRecognizer = nullptr;
  DestroyOnlineRecognizerFn DestroyOnlineRecognizer = nullptr;
  CreateOnlineStreamFn CreateOnlineStream = nullptr;
  DestroyOnlineStreamFn DestroyOnlineStream = nullptr;
  OnlineStreamAcceptWaveformFn OnlineStreamAcceptWaveform = nullptr;
  OnlineStreamInputFinishedFn OnlineStreamInputFinished = nullptr;
  IsOnlineStreamReadyFn IsOnlineStreamReady = nullptr;
  DecodeOnlineStreamFn DecodeOnlineStream = nullptr;
  GetOnlineStreamResultFn GetOnlineStreamResult = nullptr;
  DestroyOnlineRecognizerResultFn DestroyOnlineRecognizerResult = nullptr;
  OnlineStreamResetFn OnlineStreamReset = nullptr;
  OnlineStreamIsEndpointFn OnlineStreamIsEndpoint = nullptr;

  CreateOfflineRecognizerFn CreateOfflineRecognizer = nullptr;
  DestroyOfflineRecognizerFn DestroyOfflineRecognizer = nullptr;
  CreateOfflineStreamFn CreateOfflineStream = nullptr;
  DestroyOfflineStreamFn DestroyOfflineStream = nullptr;
  AcceptWaveformOfflineFn AcceptWaveformOffline = nullptr;
  DecodeOfflineStreamFn DecodeOfflineStream = nullptr;
  GetOfflineStreamResultFn GetOfflineStreamResult = nullptr;
  DestroyOfflineRecognizerResultFn DestroyOfflineRecognizerResult = nullptr;

  CreateOfflineTtsFn CreateOfflineTts = nullptr;
  DestroyOfflineTtsFn DestroyOfflineTts = nullptr;
  OfflineTtsSampleRateFn OfflineTtsSampleRate = nullptr;
  OfflineTtsNumSpeakersFn OfflineTtsNumSpeakers = nullptr;
  OfflineTtsGenerateFn OfflineTtsGenerate = nullptr;
  DestroyOfflineTtsGeneratedAudioFn DestroyOfflineTtsGeneratedAudio = nullptr;

  CreateSpeakerEmbeddingExtractorFn CreateSpeakerEmbeddingExtractor = nullptr;
  DestroySpeakerEmbeddingExtractorFn DestroySpeakerEmbeddingExtractor = nullptr;
  SpeakerEmbeddingExtractorDimFn SpeakerEmbeddingExtractorDim = nullptr;
  SpeakerEmbeddingExtractorCreateStreamFn SpeakerEmbeddingExtractorCreateStream = nullptr;
  SpeakerEmbeddingExtractorIsReadyFn SpeakerEmbeddingExtractorIsReady = nullptr;
  SpeakerEmbeddingExtractorComputeEmbeddingFn SpeakerEmbeddingExtractorComputeEmbedding = nullptr;
  SpeakerEmbeddingExtractorDestroyEmbeddingFn SpeakerEmbeddingExtractorDestroyEmbedding = nullptr;
};

// The folders searched for the library: `BuildConfig::sherpa_onnx_dir` alone when it is set;
// otherwise `sherpa-onnx` in the program's private library folder (beside the executable in a
// build folder, where the build links it to the copy the install step fetched; under
// lib/orlo-desktop in an installed copy).
std::vector<std::filesystem::path> library_dirs();

// The C interface from the first folder of `library_dirs()` that holds the library. Loaded
// once per folder and kept for the life of the process (ONNX Runtime's threads forbid an
// unload); a failure is not remembered, so a library installed later is found on the next call.
// Errors: "sherpa-onnx library not found (looked in …)", "Cannot load …: …", "… lacks …",
// "sherpa-onnx version … found, … expected".
Result<const Api*> api();

// Loads the library of one folder (the same rules and checks as `api()`).
Result<const Api*> load_from(const std::filesystem::path& dir);

}  // namespace orlo::sherpa
