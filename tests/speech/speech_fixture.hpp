#pragma once
// Speech test facilities: an audio layer that plays the blocks a test feeds (or fails where
// told), a scripted stand-in for the streaming recogniser (no model small enough to ship
// exists), and archives built with libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio.hpp"
#include "speech/recognizer.hpp"

namespace orlo::testing {

namespace speech_audio = orlo::speech::audio;

// What the fake audio layer does, and what it saw.
struct FakeAudio {
  enum class Fail { None, NoDevice, Config, Build, Play };
  Fail fail = Fail::None;
  speech_audio::InputConfig config{1, 16000};
  std::chrono::milliseconds release_delay{0};  // a slow teardown

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<float>> queue;
  std::string stream_error;  // reported by the playing stream once the queue is empty
  int delivered = 0;
  int streams_released = 0;

  void feed(std::vector<float> block) {
    std::lock_guard lk(mu);
    queue.push_back(std::move(block));
    cv.notify_all();
  }
  void fail_stream(std::string diagnostic) {
    std::lock_guard lk(mu);
    stream_error = std::move(diagnostic);
    cv.notify_all();
  }
  // Waits until `n` blocks have gone through the handler.
  bool wait_delivered(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return delivered >= n; });
  }
};

class FakeStream final : public speech_audio::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudio> a, speech_audio::BlockHandler b, speech_audio::ErrorHandler e)
      : a_(std::move(a)), on_block_(std::move(b)), on_error_(std::move(e)) {}
  ~FakeStream() override {
    {
      std::lock_guard lk(a_->mu);
      quit_ = true;
      a_->cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::this_thread::sleep_for(a_->release_delay);
    std::lock_guard lk(a_->mu);
    ++a_->streams_released;
  }
  Status play() override {
    if (a_->fail == FakeAudio::Fail::Play) return fail(speech_audio::kStreamDeviceGone);
    thread_ = std::thread([this] {
      std::unique_lock lk(a_->mu);
      for (;;) {
        a_->cv.wait(lk, [&] { return quit_ || !a_->queue.empty() || !a_->stream_error.empty(); });
        if (quit_) return;
        if (!a_->queue.empty()) {
          auto block = std::move(a_->queue.front());
          a_->queue.pop_front();
          lk.unlock();
          on_block_(block);
          lk.lock();
          ++a_->delivered;
          a_->cv.notify_all();
          continue;
        }
        std::string diagnostic = std::exchange(a_->stream_error, "");
        lk.unlock();
        on_error_(diagnostic);
        return;  // the layer ends its thread after an error
      }
    });
    return {};
  }

 private:
  std::shared_ptr<FakeAudio> a_;
  speech_audio::BlockHandler on_block_;
  speech_audio::ErrorHandler on_error_;
  bool quit_ = false;
  std::thread thread_;
};

class FakeDevice final : public speech_audio::InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudio> a) : a_(std::move(a)) {}
  Result<speech_audio::InputConfig> default_input_config() override {
    if (a_->fail == FakeAudio::Fail::Config) return fail(speech_audio::kDeviceGone);
    return a_->config;
  }
  Result<std::unique_ptr<speech_audio::InputStream>> build_input_stream(const speech_audio::InputConfig&,
                                                                         speech_audio::BlockHandler b,
                                                                         speech_audio::ErrorHandler e) override {
    if (a_->fail == FakeAudio::Fail::Build) return fail(speech_audio::kStreamConfigNotSupported);
    return std::unique_ptr<speech_audio::InputStream>(std::make_unique<FakeStream>(a_, std::move(b), std::move(e)));
  }

 private:
  std::shared_ptr<FakeAudio> a_;
};

class FakeHost final : public speech_audio::AudioHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeAudio> a) : a_(std::move(a)) {}
  std::unique_ptr<speech_audio::InputDevice> default_input_device() override {
    if (a_->fail == FakeAudio::Fail::NoDevice) return nullptr;
    return std::make_unique<FakeDevice>(a_);
  }

 private:
  std::shared_ptr<FakeAudio> a_;
};

// The recogniser's side of a run, as the test scripts it: after each fed block the result is
// the next scripted step (text, endpoint); a reset is counted.
struct RecognizerScript {
  struct Step {
    std::optional<std::string> text;  // nothing: the library gives no result
    bool endpoint = false;
  };
  std::mutex mu;
  std::deque<Step> steps;
  std::vector<std::size_t> fed;  // sample counts of the fed blocks
  int endpoint_queries = 0;
  int resets = 0;
  bool stream_opened = false;
  std::atomic<bool> released{false};
};

class ScriptedRecognizer final : public speech::OnlineRecognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<RecognizerScript> s) : s_(std::move(s)) {}
  ~ScriptedRecognizer() override { s_->released = true; }
  void open_stream() override {
    std::lock_guard lk(s_->mu);
    s_->stream_opened = true;
  }
  void accept_waveform(std::span<const float> samples) override {
    std::lock_guard lk(s_->mu);
    s_->fed.push_back(samples.size());
    if (!s_->steps.empty()) {
      current_ = s_->steps.front();
      s_->steps.pop_front();
    }
    ready_ = 2;  // two decoding steps per block
  }
  bool is_ready() override { return ready_ > 0; }
  void decode() override { --ready_; }
  std::optional<std::string> result_text() override { return current_.text; }
  bool is_endpoint() override {
    std::lock_guard lk(s_->mu);
    ++s_->endpoint_queries;
    return current_.endpoint;
  }
  void reset() override {
    std::lock_guard lk(s_->mu);
    ++s_->resets;
    current_ = {std::string(), false};
  }

 private:
  std::shared_ptr<RecognizerScript> s_;
  RecognizerScript::Step current_{std::string(), false};
  int ready_ = 0;
};

// Installs the fake audio layer and the scripted recogniser (and a transcriber) for a test.
struct FakeSpeechEngines {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<RecognizerScript> script = std::make_shared<RecognizerScript>();
  std::function<Result<std::string>(const std::vector<float>&)> transcribe = [](const std::vector<float>& s) {
    return Result<std::string>("heard " + std::to_string(s.size()) + " samples");
  };
  std::atomic<int> recognizers_created{0};

  FakeSpeechEngines() {
    speech_audio::set_audio_host(std::make_shared<FakeHost>(audio));
    speech::set_engines_for_tests(speech::Engines{
        [this](const std::filesystem::path&) -> Result<std::unique_ptr<speech::OnlineRecognizer>> {
          ++recognizers_created;
          return std::unique_ptr<speech::OnlineRecognizer>(std::make_unique<ScriptedRecognizer>(script));
        },
        [this](const std::filesystem::path&, const std::vector<float>& samples) { return transcribe(samples); }});
  }
  ~FakeSpeechEngines() {
    speech_audio::set_audio_host(nullptr);
    speech::set_engines_for_tests(std::nullopt);
  }
};

// One entry of a test archive.
struct ArchiveEntry {
  std::string path;
  std::string content;
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string target;  // for links
};

// Writes a tar archive, gzip-compressed unless told, with the entries as given (paths are not
// cleaned).
inline void write_tar_gz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                         bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_mtime(en, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_perm(en, 0644);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        archive_entry_set_perm(en, 0755);
        break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.target.c_str());
        break;
      case ArchiveEntry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.target.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == ArchiveEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orlo::testing
