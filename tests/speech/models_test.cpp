// The model catalogue and downloads: presence rules, progress events, unpacking (hostile
// archives included) and the failures of one model in a call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "core/dispatch.hpp"
#include "speech/download.hpp"
#include "speech/extract.hpp"
#include "speech/models.hpp"
#include "speech_fixture.hpp"
#include "support/event_recorder.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::speech {
namespace {

using namespace orlo::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Every event envelope as the application wrote it, so member order can be checked.
struct RawEvents : shell::EventSink {
  // Guards `texts`: `deliver` appends under it, and a test holds it while it reads.
  std::mutex mu;
  std::vector<std::string> texts;
  // The text is kept unparsed because `json::parse` would sort the members by key and lose the
  // written order.
  void deliver(const std::string& envelope) override {
    std::lock_guard lk(mu);
    texts.push_back(envelope);
  }
};

// Each test gets its own application folder and a local HTTP server standing in for the models'
// host. Tests arrange the disk with `install` and the server with `serve`, call `download_models`,
// then check the disk, the server's request list and `progress()`.
class SpeechModels : public ::testing::Test {
 protected:
  // The sink is attached before any download starts, so the first event is caught as well.
  // `server_` is a member and already built here, so its origin can be written into the shared
  // build configuration.
  void SetUp() override {
    app_ = make_test_app(dir_);
    raw_ = std::make_shared<RawEvents>();
    app_->add_event_sink(raw_);
    saved_origin_ = build_config().cdn_origin;
    build_config().cdn_origin = server_.origin();
  }
  // `build_config()` hands out one shared object, so a changed origin would carry over into later
  // tests. Only the origin is restored here; a test that changes another setting has to put that
  // back itself.
  void TearDown() override { build_config().cdn_origin = saved_origin_; }

  // Only names the folder and does not create it, which the tests about a missing or linked
  // `models` folder depend on.
  fs::path models() { return dir_.path() / "ca.vantel.orlo-desktop" / "models"; }
  // Serves `file` from the models path; other names answer 404.
  void serve(const std::string& file, const std::vector<ArchiveEntry>& entries) {
    // The archive is built in its own temporary folder, so checks that list `models()` see only
    // what the download left there.
    fs::path p = archives_.path() / file;
    write_tar_gz(p, entries);
    // The lock covers the map, which `answer` reads for the server. Serving a name again replaces
    // the earlier archive, as the case loops need.
    std::lock_guard lk(mu_);
    files_[file] = read_file(p);
  }
  HttpResponse answer(const HttpRequest& req) {
    std::lock_guard lk(mu_);
    const std::string prefix = "/orlo-desktop/models/";
    // `rfind` from position 0 is a starts-with test. "/orlo-desktop/models/stt.tar.gz" leaves
    // "stt.tar.gz" to look up in `files_`; a path outside the prefix falls through to the 404.
    if (req.target.rfind(prefix, 0) == 0) {
      if (auto it = files_.find(req.target.substr(prefix.size())); it != files_.end()) {
        HttpResponse r;
        r.content_type = "application/gzip";
        r.body = it->second;
        return r;
      }
    }
    return HttpResponse{404, "no such file", "text/plain"};
  }
  // Returns only the payloads of the progress events, in the order of delivery. It locks
  // `raw_->mu` itself, so a caller must not hold that mutex already.
  std::vector<json> progress() {
    std::vector<json> out;
    std::lock_guard lk(raw_->mu);
    for (const auto& t : raw_->texts) {
      json e = json::parse(t);
      if (e["event"] == "model-download-progress") out.push_back(e["payload"]);
    }
    return out;
  }
  // Puts a one-byte file in place as if it had been unpacked earlier. `dir` may name nested
  // folders, and what already exists is kept, so repeated calls build up one tree.
  void install(const std::string& dir, const std::string& file) {
    fs::create_directories(models() / dir);
    std::ofstream(models() / dir / file) << "x";
  }

  TempDir dir_, archives_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<RawEvents> raw_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  // Declared after `mu_` and `files_`, so it is destroyed before them and its handler cannot
  // outlive the data it reads.
  HttpServer server_{[this](const HttpRequest& r) { return answer(r); }};
  std::string saved_origin_;
};

// A body that compresses badly, so that the archive is large enough for progress events.
std::string noise(std::size_t n) {
  // The seed is fixed, so the bytes and the archive made from them are the same in every run.
  std::string s(n, '\0');
  // Must not be zero: shifts and exclusive-ors of zero stay zero, and the body would then compress
  // to almost nothing.
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST_F(SpeechModels, DownloadsUnpacksVerifiesAndReportsProgress) {
  // Kokoro wrapped in one top folder and large enough for progress; Whisper flat; the stream
  // model in a folder of another name. An older, incomplete Whisper folder is replaced.
  serve("kokoro-multi-lang-v1_0.tar.gz", {{"kokoro-multi-lang-v1_0/", "", ArchiveEntry::Dir},
                                          {"kokoro-multi-lang-v1_0/model.onnx", "onnx"},
                                          {"kokoro-multi-lang-v1_0/voices.bin", noise(2'500'000)}});
  // The "./" in front of each name must vanish on unpacking: the files are expected directly in
  // `whisper`.
  serve("whisper.tar.gz", {{"./encoder.int8.onnx", "e"}, {"./decoder.int8.onnx", "d"}, {"./tokens.txt", "t"}});
  // The top folder is dropped and its content lands in `stt`, so the name used inside the archive
  // does not matter.
  serve("stt.tar.gz", {{"zipformer-en/tokens.txt", "t"}, {"zipformer-en/joiner.int8.onnx", "j"}});
  // Without tokens.txt this folder counts as missing, so the model is fetched. The stale file
  // shows whether the folder was replaced or merely merged into.
  install("whisper", "stale.onnx");

  Status s = download_models(*app_, model_catalog());
  ASSERT_TRUE(s) << s.error();

  EXPECT_EQ(read_file(models() / "kokoro-multi-lang-v1_0" / "model.onnx"), "onnx");
  EXPECT_EQ(read_file(models() / "whisper" / "tokens.txt"), "t");
  EXPECT_FALSE(fs::exists(models() / "whisper" / "stale.onnx"));
  EXPECT_EQ(read_file(models() / "stt" / "joiner.int8.onnx"), "j");
  for (const char* gone : {"kokoro-multi-lang-v1_0.tar.gz", "whisper.tar.gz", "stt.tar.gz", "_extract_tmp"})
    EXPECT_FALSE(fs::exists(models() / gone)) << gone;

  // The total is the sum of the catalogue's sizes, 578,000,000, not of the small archives served
  // here. Kokoro's real 2.5 MB therefore moves the overall progress by less than half a percent.
  const std::uint64_t total = 383000000ull + 153000000ull + 42000000ull;
  auto events = progress();
  // Stops here when too few events came, since the checks below index the vector without a bounds
  // check.
  ASSERT_GE(events.size(), 10u);
  // Kokoro: start, one event per further MiB, the end, then unpacking.
  const std::uint64_t kokoro_size = files_["kokoro-multi-lang-v1_0.tar.gz"].size();
  EXPECT_EQ(events[0], (json{{"model_id", "kokoro-tts"}, {"model_name", "Kokoro TTS"}, {"downloaded_bytes", 0},
                             {"total_bytes", total}, {"overall_progress", 0.0}, {"status", "downloading"},
                             {"current_model", 1}, {"total_models", 3}}));
  // Event 0 was compared above, so the walk starts at 1 and leaves `i` on the first event that is
  // not a Kokoro download.
  std::size_t i = 1;
  std::uint64_t last = 0;
  for (; events[i]["status"] == "downloading" && events[i]["model_id"] == "kokoro-tts"; ++i) {
    std::uint64_t d = events[i]["downloaded_bytes"];
    // The closing event carries the full size and may follow the previous one by less than a MiB,
    // so the step rule does not apply to it.
    if (d != kokoro_size) {
      EXPECT_GE(d - last, 1048576u);
    }
    EXPECT_DOUBLE_EQ(events[i]["overall_progress"].get<double>(), static_cast<double>(d) / static_cast<double>(total));
    last = d;
  }
  EXPECT_EQ(last, kokoro_size);
  // One start event, one for each whole MiB and one for the end. About 2.5 MB holds two whole MiB,
  // so `i` is 1 + 2 + 1 = 4.
  EXPECT_EQ(i, 1 + kokoro_size / 1048576 + 1);
  EXPECT_EQ(events[i]["status"], "extracting");
  // The overall figure falls back while unpacking: Kokoro's own bytes are not in it, and no model
  // was finished before it.
  EXPECT_EQ(events[i]["overall_progress"], 0.0);
  EXPECT_EQ(events[i + 1]["model_id"], "whisper-stt");
  // A finished model counts with its catalogue size, whatever its archive really weighed:
  // 383,000,000 of 578,000,000, about 0.66.
  EXPECT_DOUBLE_EQ(events[i + 1]["overall_progress"].get<double>(), 383000000.0 / static_cast<double>(total));
  // The closing event belongs to no model, so its id and name are empty, and its byte count is the
  // catalogue total rather than the bytes received.
  EXPECT_EQ(events.back(), (json{{"model_id", ""}, {"model_name", ""}, {"downloaded_bytes", total},
                                 {"total_bytes", total}, {"overall_progress", 1.0}, {"status", "complete"},
                                 {"current_model", 3}, {"total_models", 3}}));
  // The payload keeps its declared member order.
  std::lock_guard lk(raw_->mu);
  // Compared as text because two `json` objects are equal whatever order their members were
  // written in.
  EXPECT_EQ(raw_->texts.back(),
            R"({"event":"model-download-progress","payload":{"model_id":"","model_name":"","downloaded_bytes":)" +
                std::to_string(total) + R"(,"total_bytes":)" + std::to_string(total) +
                R"(,"overall_progress":1.0,"status":"complete","current_model":3,"total_models":3}})");
}

TEST_F(SpeechModels, AFailedModelStopsTheCallAndLeavesNothingOfIt) {
  // Whisper's archive is deliberately not served, so the second model of the catalogue meets the
  // 404.
  serve("kokoro-multi-lang-v1_0.tar.gz", {{"model.onnx", "onnx"}});
  serve("stt.tar.gz", {{"tokens.txt", "t"}});  // never asked for
  Status s = download_models(*app_, model_catalog());
  ASSERT_FALSE(s);
  const std::string url = server_.origin() + "/orlo-desktop/models/whisper.tar.gz";
  EXPECT_EQ(s.error(), "Failed to download Whisper STT: the models' server refused the download (details: HTTP 404 Not Found for " + url + ")");
  // A model that was already in place before the failure is kept; only the failed one is cleared
  // away.
  EXPECT_TRUE(fs::exists(models() / "kokoro-multi-lang-v1_0" / "model.onnx"));
  EXPECT_FALSE(fs::exists(models() / "whisper.tar.gz"));
  EXPECT_FALSE(fs::exists(models() / "stt"));
  auto requests = server_.requests();
  // Kokoro and Whisper were requested, and the speech model after them was not, although its
  // archive was ready to be served.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/orlo-desktop/models/whisper.tar.gz");
  auto events = progress();
  EXPECT_EQ(events.back()["status"], "error");
  EXPECT_EQ(events.back()["model_id"], "whisper-stt");
  // Models are counted from 1, so Whisper is number 2.
  EXPECT_EQ(events.back()["current_model"], 2);
}

TEST_F(SpeechModels, HostileArchivesWriteNothingOutsideTheModelFolder) {
  // With Kokoro and Whisper in place, `stt` is the only model each call fetches, so the outcome
  // depends on its archive alone.
  install("kokoro-multi-lang-v1_0", "model.onnx");
  install("whisper", "tokens.txt");
  // Stands for the rest of the disk. The absolute path and the symbolic link below point into it,
  // so a single stray file would show.
  TempDir outside;
  const std::string out = outside.path().string();
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;  // empty: unpacks, without the hostile entries
  };
  // Two outcomes are expected. A name that leads out of the folder fails the whole unpack, while a
  // link entry is left out and the rest of the archive is still unpacked.
  const std::vector<Case> cases = {
      {"parent component", {{"tokens.txt", "t"}, {"a/../../escape.txt", "x"}},
       "entry leaving the folder: a/../../escape.txt"},
      {"absolute path", {{"tokens.txt", "t"}, {out + "/abs.txt", "x"}}, "entry with an absolute path: " + out + "/abs.txt"},
      {"symbolic link, then a file through it",
       {{"tokens.txt", "t"}, {"link", "", ArchiveEntry::Symlink, out}, {"link/evil.txt", "x"}},
       ""},
      {"hard link to a file outside", {{"tokens.txt", "t"}, {"passwd", "", ArchiveEntry::Hardlink, "/etc/passwd"}}, ""},
  };
  for (const auto& c : cases) {
    // An `stt` folder left by the previous case would count as present, and the next archive would
    // not be requested at all.
    fs::remove_all(models() / "stt");
    serve("stt.tar.gz", c.entries);
    Status s = download_models(*app_, model_catalog());
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error();
      EXPECT_TRUE(fs::is_regular_file(models() / "stt" / "tokens.txt")) << c.name;
      // A symbolic link would show by its type. A hard link looks like an ordinary file, so its
      // link count is checked: a freshly written file has exactly 1.
      for (const auto& e : fs::recursive_directory_iterator(models() / "stt"))
        EXPECT_FALSE(e.is_symlink() || (e.is_regular_file() && fs::hard_link_count(e.path()) > 1)) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error(), "Failed to extract STT Models: Extraction failed: " + c.error) << c.name;
      EXPECT_FALSE(fs::exists(models() / "stt")) << c.name;
      EXPECT_FALSE(fs::exists(models() / "stt.tar.gz")) << c.name;
      EXPECT_FALSE(fs::exists(models() / "_extract_tmp")) << c.name;
    }
    // Checked for both outcomes, because an error alone does not prove that nothing was written
    // before the unpacking stopped.
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.name;
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt")) << c.name;
    EXPECT_FALSE(fs::exists(dir_.path() / "ca.vantel.orlo-desktop" / "escape.txt")) << c.name;
  }
}

// The older folder of a model is replaced only by a complete unpack that holds the check
// file; whatever fails leaves it as it was, and nothing of the failed unpack.
TEST_F(SpeechModels, AFailedUnpackLeavesTheOlderModelAsItWas) {
  // The other two models are in place, so Whisper is the only one fetched and each error comes
  // from its archive.
  install("kokoro-multi-lang-v1_0", "model.onnx");
  install("stt", "tokens.txt");
  fs::path good = archives_.path() / "good.tar.gz";
  // The noise makes up nearly all of the archive, so a cut or flipped bytes in the middle fall
  // inside the encoder's data and not in a header.
  write_tar_gz(good, {{"whisper/tokens.txt", "t"}, {"whisper/encoder.int8.onnx", noise(200'000)}});
  const std::string whole = read_file(good);
  TempDir outside;
  const std::string abs = (outside.path() / "abs.txt").string();
  std::string deep = "whisper/";
  // The name grows to 8 + 6,000 = 6,008 characters, more than Linux accepts as one path.
  for (int i = 0; i < 3000; ++i) deep += "d/";
  struct Case {
    const char* name;
    // Run only when its case's turn comes: every case fills the same archive name, and one also
    // changes the shared configuration.
    std::function<void()> serve_it;
    std::string error;
  };
  const Case cases[] = {
      {"truncated archive",
       [&] {
         std::lock_guard lk(mu_);
         files_["whisper.tar.gz"] = whole.substr(0, whole.size() / 2);
       },
       "Failed to extract Whisper STT: Extraction failed: the archive ends before its compressed stream does"},
      // A plain tar is read as it is: the header's checksum no longer matches its name.
      {"damaged header",
       [&] {
         write_tar_gz(archives_.path() / "plain.tar", {{"tokens.txt", "t"}}, false);
         std::string damaged = read_file(archives_.path() / "plain.tar");
         // Byte 0 belongs to the name field, so 't' (0x74) becomes 'T' (0x54) while the stored
         // checksum stays as it was.
         damaged[0] ^= 0x20;
         std::lock_guard lk(mu_);
         files_["whisper.tar.gz"] = damaged;
       },
       "Failed to extract Whisper STT: Extraction failed: the archive is damaged: an entry's header cannot be read"},
      // The reader skips a later header that fails its check and hands on an entry without a name.
      {"damaged header of the second member",
       [&] {
         write_tar_gz(archives_.path() / "plain.tar", {{"tokens.txt", "t"}, {"whisper/tokens.txt", "t"}}, false);
         std::string damaged = read_file(archives_.path() / "plain.tar");
         // The one-byte content is padded to a whole 512-byte block, so the second header starts
         // at 512 + 512 = 1024.
         damaged[1024] ^= 0x20;  // one header and one block of content before it
         std::lock_guard lk(mu_);
         files_["whisper.tar.gz"] = damaged;
       },
       "Failed to extract Whisper STT: Extraction failed: the archive is damaged: an entry's header cannot be read"},
      {"parent component",
       [&] {
         // `serve` takes `mu_` itself, so unlike the cases that write to `files_` directly, this
         // one must not lock first.
         serve("whisper.tar.gz", {{"tokens.txt", "t"}, {"a/../../x.txt", "x"}});
       },
       "Failed to extract Whisper STT: Extraction failed: entry leaving the folder: a/../../x.txt"},
      {"absolute path",
       [&] {
         serve("whisper.tar.gz", {{"tokens.txt", "t"}, {abs, "x"}});
       },
       "Failed to extract Whisper STT: Extraction failed: entry with an absolute path: " + abs},
      {"too many entries",
       [&] {
         // With a cap of 2 the third entry is one too many. The loop puts the old cap back right
         // after the download.
         build_config().model_extract_max_entries = 2;
         serve("whisper.tar.gz", {{"tokens.txt", "t"}, {"a", "a"}, {"b", "b"}});
       },
       "Failed to extract Whisper STT: Extraction failed: the archive holds more than 2 entries"},
      {"no check file",
       [&] {
         // This archive unpacks without an error and fails only at the check for tokens.txt. Its
         // "new" encoder must still not take the place of the "old" one.
         serve("whisper.tar.gz", {{"whisper/encoder.int8.onnx", "new"}});
       },
       "Verification failed for Whisper STT — expected file not found after extraction"},
      // Far deeper than a model's tree: refused before any folder of it is made.
      {"deep tree",
       [&] {
         // The good entry comes first, so unpacking has something to undo when the deep one is
         // refused. The message quotes only the first 120 characters of the name.
         serve("whisper.tar.gz", {{"whisper/tokens.txt", "t"}, {deep + "part.bin", "x"}});
       },
       "Failed to extract Whisper STT: Extraction failed: entry deeper than 32 folders: " + deep.substr(0, 120) + "…"},
      // Inside the stored (incompressible) data: only the gzip member's checksum shows it.
      {"damaged stream",
       [&] {
         std::string damaged = whole;
         // Exclusive-or with a value other than zero changes every byte it touches, so all 64 are
         // certain to differ.
         for (std::size_t i = 0; i < 64; ++i) damaged[damaged.size() / 2 + i] ^= 0x5a;
         std::lock_guard lk(mu_);
         files_["whisper.tar.gz"] = damaged;
       },
       "Failed to extract Whisper STT: Extraction failed: the archive's compressed stream is damaged"},
      // Past the tar archive's end, where its reader stops.
      {"bad checksum at the stream's end",
       [&] {
         std::string damaged = whole;
         // A gzip member ends with a four-byte checksum and a four-byte length, so the eighth byte
         // from the end is the first of the checksum. The content itself is intact, and only
         // reading to the very end shows the damage.
         damaged[damaged.size() - 8] ^= 1;
         std::lock_guard lk(mu_);
         files_["whisper.tar.gz"] = damaged;
       },
       "Failed to extract Whisper STT: Extraction failed: the archive's compressed stream is damaged"},
  };
  const auto saved_entries = build_config().model_extract_max_entries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an older folder that lacks tokens.txt. It therefore counts as missing
    // and is fetched, yet holds a file whose content shows whether it was touched.
    fs::remove_all(models() / "whisper");
    fs::create_directories(models() / "whisper");
    std::ofstream(models() / "whisper" / "encoder.int8.onnx") << "old";
    c.serve_it();
    Status s = download_models(*app_, model_catalog());
    // Restored before the assertion, which would otherwise leave the test with the lowered cap
    // still in force.
    build_config().model_extract_max_entries = saved_entries;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(models())) left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // The exact list also rules out a leftover archive, an unpacking folder or a set-aside copy of
    // the older model.
    EXPECT_EQ(left, (std::vector<std::string>{"kokoro-multi-lang-v1_0", "stt", "whisper"}));
    EXPECT_EQ(read_file(models() / "whisper" / "encoder.int8.onnx"), "old");
    // Together with the content check this shows that no file of the failed archive was mixed into
    // the older folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(models() / "whisper"), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // The complete archive then replaces the older folder.
  {
    // The lock has to end with this block: the server's handler needs `mu_` to answer the download
    // that follows.
    std::lock_guard lk(mu_);
    files_["whisper.tar.gz"] = whole;
  }
  Status s = download_models(*app_, model_catalog());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read_file(models() / "whisper" / "tokens.txt"), "t");
  EXPECT_EQ(fs::file_size(models() / "whisper" / "encoder.int8.onnx"), 200'000u);
}

// What a download cut short left is removed at the next start; models in place stay, and a
// model set aside for a new one that never came returns.
TEST_F(SpeechModels, TheNextStartRemovesWhatAnInterruptedDownloadLeft) {
  // A link inside the leftovers will point here. If the clean-up followed it instead of removing
  // it, kept.txt would be gone.
  TempDir outside;
  std::ofstream(outside.path() / "kept.txt") << "x";
  install("whisper", "tokens.txt");
  install("_extract_tmp/kokoro/deep", "part.bin");
  fs::create_directory_symlink(outside.path(), models() / "_extract_tmp" / "kokoro" / "link");
  // An empty model folder counts as a leftover too, as it is not in the expected list at the end.
  fs::create_directories(models() / "kokoro-multi-lang-v1_0");
  // One partial archive belongs to a model that is missing and the next to one that is in place;
  // both must go.
  std::ofstream(models() / "kokoro-multi-lang-v1_0.tar.gz") << "partial";
  std::ofstream(models() / "whisper.tar.gz") << "partial";
  // No `stt` folder exists, so this set-aside copy is expected back under the model's own name.
  install("_old_stt", "tokens.txt");
  // A tree deeper than a path or a descriptor per level reaches, made one level at a time.
  int fd = ::open((models() / "_extract_tmp" / "kokoro").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each level is made relative to its parent's descriptor, so no long path is needed. The parent
  // is closed once the child is open, which keeps the number of open descriptors constant. A
  // failed open makes `fd` negative and ends the loop.
  for (int i = 0; i < 3000 && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0700);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(::openat(fd, "part.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ::close(fd);

  // The disk is not looked at until the download with an empty list has returned, because that
  // call is what waits for the clean-up.
  clean_up_interrupted_downloads(*app_, model_catalog());
  ASSERT_TRUE(download_models(*app_, {})) << "a download waits for the clean-up, then has nothing to do";

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(models()))
    left.push_back(fs::relative(e.path(), models()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"stt", "stt/tokens.txt", "whisper", "whisper/tokens.txt"}));
  // The link was removed as a link, and the folder behind it was left alone.
  EXPECT_TRUE(fs::exists(outside.path() / "kept.txt"));
}

TEST_F(SpeechModels, UnpackingHasASizeAndEntryCap) {
  TempDir dest;
  fs::path archive = archives_.path() / "big.tar.gz";
  // Three entries of 1,002 bytes in all. The run of equal letters compresses to far less than 100
  // bytes, so the first case shows that the cap counts unpacked bytes.
  write_tar_gz(archive, {{"a.bin", std::string(1000, 'a')}, {"b.bin", "b"}, {"c.bin", "c"}});
  struct Case {
    ExtractLimits limits;
    std::string error;
  };
  // The limits are bytes, entries and folder depth. In turn, 1,000 bytes exceed 100, three entries
  // exceed 2, and the last set leaves room for everything.
  for (const auto& c : {Case{{100, 10, 32}, "the archive unpacks to more than 100 bytes"},
                        Case{{10'000, 2, 32}, "the archive holds more than 2 entries"}, Case{{10'000, 10, 32}, ""}}) {
    Status s = extract_archive(archive, dest.path(), c.limits);
    // Success is turned into an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(s ? std::string() : s.error(), c.error);
  }
}

// An entry deeper than the bound is refused before any folder of it is made; entries within it
// land in their folders however the archive walks up and down between them.
TEST_F(SpeechModels, UnpackingRefusesDeepEntriesBeforeMakingAnyOfThem) {
  std::string very_deep;
  for (int i = 0; i < 6000; ++i) very_deep += "d/";
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;                                         // empty: unpacks
    std::vector<std::pair<std::string, std::string>> files;   // what is there after, by path
  };
  // The bound is 3. A file's own name does not count, so a/b/c/f has three folders and a/b/c/d/f
  // four; a folder entry counts all its parts. In the last case a/b/ comes again after files were
  // written below it, and those files must survive.
  const std::vector<Case> cases = {
      {"at the bound", {{"a/b/c/f", "1"}}, "", {{"a/b/c/f", "1"}}},
      {"a folder at the bound", {{"a/b/c/", "", ArchiveEntry::Dir}}, "", {}},
      {"one folder more", {{"a/b/c/d/f", "1"}}, "entry deeper than 3 folders: a/b/c/d/f", {}},
      {"a folder one more", {{"a/b/c/d/", "", ArchiveEntry::Dir}}, "entry deeper than 3 folders: a/b/c/d/", {}},
      {"6,000 folders", {{very_deep + "f", "1"}}, "entry deeper than 3 folders: " + very_deep.substr(0, 120) + "…", {}},
      {"up and down between folders",
       {{"a/b/c/1", "1"}, {"a/b/d/2", "2"}, {"a/3", "3"}, {"a/b/", "", ArchiveEntry::Dir}, {"a/b/c/4", "4"},
        {"e/5", "5"}, {"./a/b/6", "6"}, {"7", "7"}},
       "",
       {{"a/b/c/1", "1"}, {"a/b/d/2", "2"}, {"a/3", "3"}, {"a/b/c/4", "4"}, {"e/5", "5"}, {"a/b/6", "6"}, {"7", "7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that the emptiness check below sees only this case's work.
    TempDir dest;
    const fs::path archive = archives_.path() / "deep.tar.gz";
    write_tar_gz(archive, c.entries);
    // The byte and entry limits are far above what the cases need, so only the depth of 3 can
    // refuse them.
    Status s = extract_archive(archive, dest.path(), {1'000'000, 100, 3});
    EXPECT_EQ(s ? std::string() : s.error(), c.error);
    if (!c.error.empty()) {
      // A refusal must come before even the permitted upper folders, such as a/b/c, are made.
      EXPECT_TRUE(fs::is_empty(dest.path()));
    }
    for (const auto& [path, content] : c.files) EXPECT_EQ(read_file(dest.path() / path), content) << path;
  }
}

TEST_F(SpeechModels, PresenceRulesAndVerification) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<bool> ready;  // kokoro, whisper, stt
  };
  // Asks through the command handler, as a caller of the application would, and returns the
  // `ready` flags in catalogue order with the whole reply beside them.
  auto status = [&] {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation("check_models_status", json::object(), rec, app_);
    core::invoke_handler(inv);
    // A fatal assertion cannot be used here, because it returns without a value and this lambda
    // returns one.
    EXPECT_TRUE(rec->wait());
    std::vector<bool> ready;
    for (const auto& e : rec->value) ready.push_back(e["ready"]);
    return std::make_pair(ready, rec->value);
  };
  auto [none, first] = status();
  EXPECT_EQ(none, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(first[1], (json{{"id", "whisper-stt"}, {"name", "Whisper STT"}, {"ready", false}, {"size_bytes", 153000000}}));

  fs::create_directories(models() / "stt");  // empty: still missing
  install("whisper", "encoder.int8.onnx");   // no token table: still missing
  EXPECT_EQ(status().first, (std::vector<bool>{false, false, false}));

  // An archive without the check file: verification fails, the folder stays, still not ready.
  install("kokoro-multi-lang-v1_0", "model.onnx");
  serve("whisper.tar.gz", {{"whisper/encoder.int8.onnx", "e"}});
  serve("stt.tar.gz", {{"tokens.txt", "t"}});
  Status s = download_models(*app_, model_catalog());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Verification failed for Whisper STT — expected file not found after extraction");
  EXPECT_TRUE(fs::exists(models() / "whisper" / "encoder.int8.onnx"));
  // The failed check on Whisper ended the call, so `stt` is still missing although its archive was
  // being served.
  EXPECT_EQ(status().first, (std::vector<bool>{true, false, false}));

  // Everything present: one "complete" event with nothing to do, and no request.
  install("whisper", "tokens.txt");
  // No particular file is needed for `stt`: the folder only has to hold something.
  install("stt", "anything");
  // Earlier calls have already left requests and events behind, so the checks compare against the
  // counts at this point.
  const auto before = server_.requests().size();
  const auto events_before = progress().size();
  ASSERT_TRUE(download_models(*app_, model_catalog()));
  EXPECT_EQ(server_.requests().size(), before);
  auto events = progress();
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back(), (json{{"model_id", ""}, {"model_name", ""}, {"downloaded_bytes", 0}, {"total_bytes", 0},
                                 {"overall_progress", 1.0}, {"status", "complete"}, {"current_model", 0},
                                 {"total_models", 0}}));
}

TEST_F(SpeechModels, TheDownloadsFailuresAreSaidForWhatTheyAre) {
  // The whole-download bound passed by a host that is slow but never silent.
  const BuildConfig saved = build_config();
  build_config().model_download_timeout = std::chrono::milliseconds(300);
  // The slow host sends about ten bytes a second. The rate rule is lowered so that the time bound
  // is what ends the download.
  build_config().download_min_rate = 1;
  HttpServer slow([](const HttpRequest&) {
    HttpResponse r{200, "", "application/gzip"};
    r.stream = [](const std::function<bool(std::string_view)>& write) {
      // Twenty bytes at 100 ms each take about 2 seconds, well past the bound of 0.3. A failed
      // write ends the loop early.
      for (int i = 0; i < 20 && write("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    return r;
  });
  build_config().cdn_origin = slow.origin();
  Status s = download_models(*app_, model_catalog());
  // Put back before the assertion can leave the test, since `TearDown` restores the origin and not
  // these limits.
  build_config() = saved;
  build_config().cdn_origin = server_.origin();
  ASSERT_FALSE(s);
  // Nothing is installed, so the first model of the catalogue is the one that runs into the bound.
  EXPECT_EQ(s.error(), "Failed to download Kokoro TTS: Stream error: the download did not end within 0.3 seconds");

  // A `models` link that leads nowhere.
  fs::remove_all(models());
  // The target is not created, so the link exists while the folder behind it does not. The message
  // has to name both ends for the user to find the cause.
  fs::create_directory_symlink(dir_.path() / "gone", models());
  s = download_models(*app_, model_catalog());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed to create models dir: " + models().string() + " is a link to " +
                           (dir_.path() / "gone").string() + ", which does not exist");
}

TEST_F(SpeechModels, ModelsDirIsAnsweredEvenBeforeItExists) {
  auto rec = std::make_shared<RecordedReply>();
  auto inv = make_invocation("get_models_dir", json::object(), rec, app_);
  core::invoke_handler(inv);
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->value, models().string());
  // Asking for the path must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(models()));
}

}  // namespace
}  // namespace orlo::speech
