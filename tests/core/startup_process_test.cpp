// The real executable: how start-up ends when the cache cannot be opened, what a restart keeps,
// and a start with files of its own that it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/stand_in_files.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"
#include "util/read_file.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using orlo::testing::StandIn;

namespace {

orlo::Result<orlo::http::Response> call(const orlo::testing::OrloProcess& p, const std::string& cmd,
                                        const json& args) {
  orlo::http::Request req;
  req.method = "POST";
  req.url = p.origin() + "/ipc/" + cmd;
  req.headers = {{"Authorization", "Bearer " + p.token()}, {"Content-Type", "application/json"}};
  req.body = args.dump();
  req.timeout = std::chrono::seconds(10);
  return orlo::http::send(req);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string log_of(const fs::path& data_home) {
  for (const auto& entry : fs::recursive_directory_iterator(data_home))
    if (entry.path().filename() == "ORLO Desktop.log") return read_file(entry.path());
  return {};
}

}  // namespace

// Anything but a regular file in the cache's place ends the start with status 101 and a text
// that names the file and what is there, before SQLite opens it.
TEST(StartupProcess, ACacheThatIsNoRegularFileEndsStartUpWithStatus101NamingIt) {
  for (StandIn s : {StandIn::NamedPipe, StandIn::DeviceLink, StandIn::Folder, StandIn::Socket}) {
    SCOPED_TRACE(orlo::testing::stand_in_name(s));
    orlo::testing::TempDir dir;
    const fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    fs::create_directories(data);
    ASSERT_TRUE(orlo::testing::plant(s, data / "orlo_cache.db"));
    auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
    EXPECT_EQ(done.status, 101);
    const std::string kind = s == StandIn::DeviceLink ? "a device" : orlo::testing::stand_in_name(s);
    EXPECT_NE(done.stderr_text.find("Failed to setup app: failed to open " + (data / "orlo_cache.db").string() +
                                    ": it is " + kind + ", not a regular file"),
              std::string::npos)
        << done.stderr_text;
  }
}

// A cache the program cannot use ends the start with the file named, on standard error and in
// the log (a start from a desktop menu has no standard error to read).
TEST(StartupProcess, ACacheThatCannotBeOpenedIsNamedInTheLogAsWellAsOnStandardError) {
  struct Case {
    const char* file;
    StandIn planted;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"orlo_cache.db-wal", StandIn::NamedPipe, "it is a named pipe, not a regular file"},
      {"orlo_cache.db-shm", StandIn::Folder, "it is a folder, not a regular file"},
      {"orlo_cache.db", StandIn::HugeSparseFile, "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    orlo::testing::TempDir dir;
    const fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    fs::create_directories(data);
    ASSERT_TRUE(orlo::testing::plant(c.planted, data / c.file));
    auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
    EXPECT_EQ(done.status, 101);
    const std::string said = "Failed to setup app: failed to open " + (data / c.file).string() + ": " + c.why;
    EXPECT_NE(done.stderr_text.find(said), std::string::npos) << done.stderr_text;
    const std::string log = log_of(dir.path());
    EXPECT_NE(log.find(said), std::string::npos) << log;
  }
}

TEST(StartupProcess, SettingsDocumentSurvivesARestart) {
  orlo::testing::TempDir dir;
  const std::string doc = R"({"userProfile":{"name":"Ada"},"mcpServers":[]})";
  {
    orlo::testing::OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), dir.path());
    auto empty = call(first, "load_orlo_settings", json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, R"("{}")");
    auto saved = call(first, "save_orlo_settings", json{{"settingsJson", doc}});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // Stopped right away: the pending save is written when the loop ends.
  }
  orlo::testing::OrloProcess second(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), dir.path());
  auto loaded = call(second, "load_orlo_settings", json::object());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(json::parse(loaded->body), json(doc));
  auto settings = dir.path() / "ca.vantel.orlo-desktop" / "settings.json";
  EXPECT_EQ((fs::status(settings).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

// A named pipe without a writer in place of a settings file is reported and left alone: the start
// does not wait on it, and a save neither writes into it nor replaces it.
TEST(StartupProcess, ANamedPipeInPlaceOfASettingsFileDoesNotHoldUpTheStart) {
  for (const std::string name : {"settings.json", "orlo-settings.json"}) {
    SCOPED_TRACE(name);
    orlo::testing::TempDir dir;
    const fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    fs::create_directories(data);
    ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0);
    {
      // Ready, or the program printed no address in time and this throws.
      orlo::testing::OrloProcess p(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), dir.path());
      auto saved = call(p, "save_orlo_settings", json{{"settingsJson", R"({"userProfile":{"name":"Ada"}})"}});
      ASSERT_TRUE(saved);
      if (name == "settings.json") {
        EXPECT_EQ(saved->status, 400) << saved->body;
        EXPECT_EQ(json::parse(saved->body)["error"],
                  "Store error: failed to read settings.json: it is a named pipe, not a regular file");
      } else {
        EXPECT_EQ(saved->status, 200) << saved->body;
      }
    }
    EXPECT_EQ(fs::symlink_status(data / name).type(), fs::file_type::fifo);
    const std::string log = log_of(dir.path());
    EXPECT_NE(log.find("[setup] Settings store unavailable: failed to read " + name +
                       ": it is a named pipe, not a regular file; its settings read as their defaults"),
              std::string::npos)
        << log;
  }
}

// The files read at start, all replaced at once by the same stand-in: the program is ready at
// once (not waiting in an open, not reading a device or a huge file whole), answers, and logs
// why it left each file.
TEST(StartupProcess, FilesOfItsOwnThatAreNoRegularFilesDoNotHoldUpTheStart) {
  struct File {
    fs::path name;
    std::size_t max;
    std::string logged;  // the start of the line that reports it
  };
  for (StandIn s : {StandIn::NamedPipe, StandIn::DeviceLink, StandIn::Folder, StandIn::HugeSparseFile}) {
    SCOPED_TRACE(orlo::testing::stand_in_name(s));
    orlo::testing::TempDir dir;
    const fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    const std::vector<File> files = {
        {"settings.json", orlo::own_file_max::kSettings,
         "[setup] Settings store unavailable: failed to read settings.json: "},
        {"orlo-settings.json", orlo::own_file_max::kSettings,
         "[setup] Settings store unavailable: failed to read orlo-settings.json: "},
        {"voice-profile/voiceprint.bin", orlo::own_file_max::kVoiceprint,
         "Voice embedding not loaded: failed to read " + (data / "voice-profile/voiceprint.bin").string() + ": "},
    };
    fs::create_directories(data / "voice-profile");
    for (const File& f : files) ASSERT_TRUE(orlo::testing::plant(s, data / f.name)) << f.name;
    {
      // Ready well within the wait, or this throws; an idle start takes about a second.
      orlo::testing::OrloProcess p(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(10), dir.path());
      auto status = call(p, "speaker_id_status", json::object());
      ASSERT_TRUE(status);
      EXPECT_EQ(json::parse(status->body)["enrolled"], false) << status->body;
      // Nothing was loaded: resident memory stays far below the size of the huge file (a
      // sanitized build alone takes some 650 MiB).
      EXPECT_LT(p.rss_kib(), static_cast<long>(orlo::testing::kHugeSparseBytes / 4 / 1024));
    }
    const std::string log = log_of(dir.path());
    for (const File& f : files)
      EXPECT_NE(log.find(f.logged + orlo::testing::refusal(s, f.max)), std::string::npos) << f.name << "\n" << log;
  }
}
