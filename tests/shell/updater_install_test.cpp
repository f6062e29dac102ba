// Signature verification and installation, with key pairs and signatures made by Debian's
// minisign tool at run time, and packages served by a real local HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "build_id.h"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater_test_keys.hpp"
#include "support/hostile_peer.hpp"
#include "support/http_server.hpp"
#include "support/large_files.hpp"
#include "support/orlo_process.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = orlo::shell::updater;
using namespace orlo::testing;
using orlo::Status;

// The folder is declared before the target because members are initialised in that order and the
// target's path is built from the folder's. Each test gets its own folder, holding just the old
// program.
struct UpdaterInstall : ::testing::Test {
  TempDir dir;
  fs::path target = dir.path() / "orlo-desktop";
  const std::string old_program = fake_executable("old version");
  void SetUp() override {
    // The old program is given mode 0644 below, without any execute bit, so the 0755 expected
    // after an installation must have been set by the installer and cannot be left over from the
    // old file.
    write_file(target, old_program);
    ::chmod(target.c_str(), 0644);
  }
  // Nothing but the target in the folder: no temp file left behind.
  size_t files_in_dir() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
    return n;
  }
  // Installs `package` as a download of `update` would have left it.
  Status install(const std::string& package, const up::Update& update, const std::string& pubkey) {
    // The package file is created in the target's own folder and then handed over by move, so
    // verification and installation own it from there on. Whether they succeed or refuse, no extra
    // file may remain, which the tests check by counting.
    auto file = up::PackageFile::create_beside(target);
    if (!file) return std::move(file).take_error();
    if (Status s = file->append(package); !s) return s;
    return up::verify_and_install(std::move(*file), update, pubkey, target);
  }
};

// The version and the last part of the address matter as much as the signature: they are compared
// with the version and file fields of the signed comment. A test that changes one of them must
// sign a matching comment, or expect a refusal.
up::Update offer(std::string signature, std::string version = "1.1.0",
                 std::string url = "https://releases.example/1.1.0/orlo-desktop-1.1.0.AppImage") {
  up::Update u;
  u.version = std::move(version);
  u.url = std::move(url);
  u.signature = std::move(signature);
  return u;
}

TEST_F(UpdaterInstall, VerifiedPackageReplacesTheTarget) {
  SigningKey key;
  struct Case {
    const char* name;
    bool legacy;
    std::string comment;
    std::string signed_name;
    std::string url;
  };
  const std::string url = "https://releases.example/1.1.0/orlo-desktop-1.1.0.AppImage";
  // Fields are separated by spaces or tabs, and only one named exactly version counts, so
  // versioning and versions are passed over. The file field is compared with the decoded last part
  // of the address without its query: orlo%2Bdesktop.AppImage?token=FAKE gives
  // orlo+desktop.AppImage.
  const Case cases[] = {
      {"prehashed, naming the version and file", false, "version:1.1.0 file:orlo-desktop-1.1.0.AppImage", "package",
       url},
      {"legacy, naming the version and file", true, "version:1.1.0\tfile:orlo-desktop-1.1.0.AppImage", "package", url},
      {"the version alone", false, "version:1.1.0", "package", url},
      {"a percent-encoded address with a query", false, "version:1.1.0\tfile:orlo+desktop.AppImage", "package",
       "https://releases.example/orlo%2Bdesktop.AppImage?token=FAKE"},
      {"other fields around the version", false, "timestamp:1700000000  version:1.1.0 release of the winter", "package",
       url},
      {"fields whose names begin with version", false, "versioning:semver version:1.1.0 versions:2", "package", url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The contents come from the case name, so each package differs from the one the previous case
    // left as the target. An installation that did nothing would fail the comparison below.
    const std::string package = fake_executable(c.name);
    Status s = install(package, offer(key.sign(package, c.legacy, c.comment, c.signed_name), "1.1.0", c.url),
                       key.pubkey_base64());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(read_file(target), package);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(files_in_dir(), 1u);
  }
}

TEST_F(UpdaterInstall, RefusedPackagesLeaveTheTargetAlone) {
  SigningKey key, other_key;
  const std::string package = fake_executable("new");
  const std::string good_sig = key.sign(package, false, "version:1.1.0");
  std::string tampered = package;
  // Flipping the lowest bit of the last byte keeps the length the same, so only the signature can
  // reveal the change.
  tampered.back() ^= 0x01;
  const std::string script = "#!/bin/sh\necho not a single executable\n";

  // The trusted comment is covered by the second signature; changing it must be noticed.
  std::string sig_text = *up::base64_decode(good_sig);
  // The leading newline in the search text matters: the first line, "untrusted comment: ", also
  // contains "trusted comment: ", and a search without the newline would stop there. Adding its
  // length moves the position to the start of the comment's own text.
  auto at = sig_text.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
  sig_text.insert(at, "x");
  const std::string forged_comment = base64(sig_text);

  struct Case {
    const char* name;
    std::string package;
    up::Update update;
    std::string pubkey, error_part;
  };
  // Each case has one thing wrong and the rest in order, so the error shows which check refused
  // it. The script, for instance, is properly signed and named. A space ends a field, so "version:
  // 1.1.0" yields the field `version:` with nothing after the colon, and "version :1.0.1" yields
  // only `version`. With two version fields, one wrong value is enough to refuse.
  const Case cases[] = {
      {"tampered package", tampered, offer(good_sig), key.pubkey_base64(), "does not match its signature"},
      {"signed by another key", package, offer(other_key.sign(package)), key.pubkey_base64(),
       "not with the update key"},
      {"changed trusted comment", package, offer(forged_comment), key.pubkey_base64(), "trusted comment"},
      {"signature not base64", package, offer("%%%"), key.pubkey_base64(), "not base64"},
      {"garbage signature", package, offer(base64("hello\nworld\n")), key.pubkey_base64(), "not a minisign signature"},
      {"invalid key", package, offer(good_sig), base64("untrusted comment: x\nAAAA\n"), "update key is invalid"},
      {"not an executable", script, offer(key.sign(script, false, "version:1.1.0")), key.pubkey_base64(),
       "not a single executable"},
      // An older release, really signed, offered again as a newer one.
      {"signed for an older version", package,
       offer(key.sign(package, false, "version:1.0.1 file:orlo-desktop-1.0.1.AppImage"), "9.9.9",
             "https://releases.example/orlo-desktop-1.0.1.AppImage"),
       key.pubkey_base64(), "its signature is for version 1.0.1, not 9.9.9"},
      // minisign's default comment names only the file, which the offer's address chooses.
      {"minisign's default comment", package,
       offer(key.sign(package, false, "", "orlo-desktop-1.0.1.AppImage"), "9.9.9",
             "https://releases.example/orlo-desktop-1.0.1.AppImage"),
       key.pubkey_base64(),
       "the update was refused: its signed comment names no version; the package must be signed with -t "
       "'version:9.9.9'"},
      {"legacy signature with minisign's default comment", package,
       offer(key.sign(package, true, "", "orlo-desktop-1.0.1.AppImage"), "9.9.9",
             "https://releases.example/orlo-desktop-1.0.1.AppImage"),
       key.pubkey_base64(), "its signed comment names no version"},
      {"a comment without fields", package, offer(key.sign(package, false, "release of the winter")),
       key.pubkey_base64(), "its signed comment names no version"},
      {"an empty version", package, offer(key.sign(package, false, "version: 1.1.0")), key.pubkey_base64(),
       "its signed comment gives the version as `version:`, not in the form version:1.1.0"},
      {"capitalised name", package, offer(key.sign(package, false, "Version:1.1.0")), key.pubkey_base64(),
       "its signed comment gives the version as `Version:1.1.0`, not in the form version:1.1.0"},
      {"upper-case name", package, offer(key.sign(package, false, "VERSION:1.0.1")), key.pubkey_base64(),
       "gives the version as `VERSION:1.0.1`"},
      {"a space before the colon", package, offer(key.sign(package, false, "version :1.0.1")), key.pubkey_base64(),
       "gives the version as `version`"},
      {"an equals sign", package, offer(key.sign(package, false, "version=1.0.1")), key.pubkey_base64(),
       "gives the version as `version=1.0.1`"},
      {"the right version beside a wrong one", package, offer(key.sign(package, false, "version:1.1.0 version:1.0.1")),
       key.pubkey_base64(), "its signature is for version 1.0.1, not 1.1.0"},
      {"signed for another file", package,
       offer(key.sign(package, false, "version:1.1.0 file:orlo-desktop-1.0.1.AppImage"), "1.1.0",
             "https://releases.example/orlo-desktop-1.1.0.AppImage"),
       key.pubkey_base64(),
       "its signature is for the file orlo-desktop-1.0.1.AppImage, not orlo-desktop-1.1.0.AppImage"},
  };
  for (const auto& c : cases) {
    Status s = install(c.package, c.update, c.pubkey);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.name << ": " << s.error();
    // No case restores the target, because every refusal must leave it as it was. A package that
    // slipped through would fail here under its own case name.
    EXPECT_EQ(read_file(target), old_program) << c.name;
    EXPECT_EQ(files_in_dir(), 1u) << c.name;
  }
}

TEST_F(UpdaterInstall, DownloadsVerifiesAndInstalls) {
  SigningKey key;
  const std::string package = fake_executable(std::string(300'000, 'x'));
  const std::string signature = key.sign(package, false, "version:1.1.0 file:orlo.AppImage");
  // All three addresses end in orlo.AppImage, the name in the signed comment, so the file check
  // cannot be what separates them. The streaming function runs after the handler has returned,
  // which works because it refers only to the package, declared before the server and so destroyed
  // after it.
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/good/orlo.AppImage") {
      // In small pieces, as a slow line brings it.
      HttpResponse streamed{200, "", "application/octet-stream"};
      streamed.stream = [&](const std::function<bool(std::string_view)>& write) {
        for (std::size_t at = 0; at < package.size(); at += 1000)
          if (!write(std::string_view(package).substr(at, 1000))) return;
      };
      return streamed;
    }
    // The signature covers the package without the added byte, so the download itself succeeds and
    // the refusal has to come from verification.
    if (r.target == "/bad/orlo.AppImage") return HttpResponse{200, package + "!", "application/octet-stream"};
    return HttpResponse{404, "", "text/plain"};
  });
  up::UpdaterConfig cfg;
  cfg.pubkey = key.pubkey_base64();
  up::Update update = offer(signature);

  // A package that differs from what was signed is refused after the download.
  update.url = server.origin() + "/bad/orlo.AppImage";
  Status bad = up::download_and_install(cfg, update, target);
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_file(target), old_program);
  EXPECT_EQ(files_in_dir(), 1u);

  update.url = server.origin() + "/missing/orlo.AppImage";
  Status missing = up::download_and_install(cfg, update, target);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404 Not Found"), std::string::npos) << missing.error();
  EXPECT_EQ(files_in_dir(), 1u);

  update.url = server.origin() + "/good/orlo.AppImage";
  int started = 0, finished = 0, reports = 0;
  size_t received = 0;
  up::DownloadEvents events;
  events.started = [&](auto) { ++started; };
  // Each report carries the bytes received since the last one, not a running total, so the sum
  // must equal the package size. A last partial amount left unreported would show up as a
  // shortfall.
  events.progress = [&](size_t n) {
    ++reports;
    received += n;
  };
  events.finished = [&] { ++finished; };
  const auto t0 = std::chrono::steady_clock::now();
  Status ok = up::download_and_install(cfg, update, target, events);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(received, package.size());
  // A few reports a second, not one for each of the 300 pieces.
  EXPECT_LE(reports, 2 + took / std::chrono::milliseconds(250)) << reports << " progress reports";
}

// A stalled, an oversized and a slowly arriving package: the first two end the download with
// an error and leave nothing beside the program; the third is on disk while it still arrives.
TEST_F(UpdaterInstall, ThePackageGoesToAFileAsItArrivesWithinItsBounds) {
  using namespace std::chrono_literals;
  SigningKey key;
  // The package is a little over 8 MiB, so that it can be sent in two parts split at 4 MiB and can
  // exceed a limit of 6 MiB.
  const std::string package = fake_executable(std::string(8 << 20, 'p'));
  HoldGate gate;
  bool on_disk_while_arriving = false;
  // The temporary file's name is not known to the test, so the largest file other than the target
  // stands for it. The result is 0 while there is none.
  const auto temp_file_size = [&] {
    std::uintmax_t most = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != target) most = std::max(most, e.file_size());
    return most;
  };
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse streamed{200, "", "application/octet-stream"};
    if (r.target == "/stalled/orlo.AppImage") return gate.stalled(std::string(8 * 1024, 'x'), "application/octet-stream");
    // Waits for 1 MiB on disk although 4 MiB were sent, which leaves room for data still in
    // buffers. Nothing is sent during the wait, so a client that held the package back in memory
    // would also run into its idle limit of 300 ms.
    streamed.stream = [&](const std::function<bool(std::string_view)>& write) {
      if (!write(std::string_view(package).substr(0, 4 << 20))) return;
      // The first half must reach the file before the second is sent.
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (temp_file_size() < (1u << 20) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      // Assigned afresh on each run, so the value checked at the end comes from the last download
      // and not from the oversized one before it.
      on_disk_while_arriving = temp_file_size() >= (1u << 20);
      write(std::string_view(package).substr(4 << 20));
    };
    return streamed;
  });
  up::UpdaterConfig cfg;
  cfg.pubkey = key.pubkey_base64();
  // The idle limit bounds the silence between pieces and the other one the whole download. They
  // are set far apart so that the stalled case can only end by the idle limit.
  cfg.download_idle_timeout = 300ms;
  cfg.download_timeout = 20s;
  up::Update update = offer(key.sign(package, false, "version:1.1.0 file:orlo.AppImage"));

  update.url = server.origin() + "/stalled/orlo.AppImage";
  const auto t0 = std::chrono::steady_clock::now();
  Status stalled = up::download_and_install(cfg, update, target);
  expect_short_error(stalled, "the update download failed: the server sent nothing for 0.3 seconds",
                     std::chrono::steady_clock::now() - t0, 300ms);
  // Held until the error and its timing have been checked; an earlier release would let the
  // stalled answer go on and spoil the measurement.
  gate.release();

  update.url = server.origin() + "/slow/orlo.AppImage";
  // 6 << 20 is 6291456 bytes, the number in the expected message. It lies between the first part
  // and the whole package, so the first 4 MiB alone would not break it.
  cfg.max_package_bytes = 6 << 20;
  Status oversized = up::download_and_install(cfg, update, target);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), "the update package is larger than 6291456 bytes");
  EXPECT_EQ(read_file(target), old_program);
  EXPECT_EQ(files_in_dir(), 1u);

  cfg.max_package_bytes = 16 << 20;
  Status ok = up::download_and_install(cfg, update, target);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(on_disk_while_arriving) << "the package was not written as it arrived";
  EXPECT_EQ(fs::file_size(target), package.size());
  EXPECT_EQ(files_in_dir(), 1u);
}

// What killed downloads left beside the program goes; what is not the program's own by name,
// kind, owner and mode stays, and so does the file of a download still running.
TEST_F(UpdaterInstall, FilesLeftByKilledDownloadsAreRemoved) {
  // The mode is set explicitly after writing, so it does not depend on the umask of the test run.
  const auto plant = [&](const std::string& name, mode_t mode) {
    write_file(dir.path() / name, "partial");
    ::chmod((dir.path() / name).c_str(), mode);
  };
  plant(".orlo-desktop.update-a1B2c3", 0600);
  plant(".orlo-desktop.update-Zz9Yy8", 0755);
  // Each name breaks a single rule: five characters after the hyphen, seven, a dot among the six,
  // another program's name, no leading dot, mode 0644, a directory and a symbolic link. The last
  // two are planted as plain files first and then replaced below.
  const std::vector<std::string> kept = {".orlo-desktop.update-a1B2c",  ".orlo-desktop.update-a1B2c3d",
                                         ".orlo-desktop.update-a1B2.3", ".other.update-a1B2c3",
                                         "orlo-desktop.update-a1B2c3",  ".orlo-desktop.update-0644ab",
                                         ".orlo-desktop.update-dir123", ".orlo-desktop.update-link12"};
  for (const auto& name : kept) plant(name, name == ".orlo-desktop.update-0644ab" ? 0644 : 0600);
  fs::remove(dir.path() / ".orlo-desktop.update-dir123");
  fs::create_directory(dir.path() / ".orlo-desktop.update-dir123");
  fs::remove(dir.path() / ".orlo-desktop.update-link12");
  fs::create_symlink(target, dir.path() / ".orlo-desktop.update-link12");
  // This object has to stay alive until the folder has been listed, because it represents the
  // download still in progress.
  auto running = up::PackageFile::create_beside(target);
  ASSERT_TRUE(running) << running.error();
  ASSERT_TRUE(running->append("arriving"));

  EXPECT_EQ(up::remove_left_packages(target), 2u);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  want.push_back("orlo-desktop");
  std::sort(want.begin(), want.end());
  // The running download has a generated name that the list cannot contain, so it is only counted:
  // eight kept entries and the program make nine, and its file makes ten.
  EXPECT_EQ(left.size(), want.size() + 1) << "the running download's file is kept";
  for (const auto& name : want) EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name;
  EXPECT_EQ(read_file(target), old_program);
}

// The real program, copied into a folder of its own: what a killed download left beside it goes
// at its next start, and a file that only looks like one stays.
TEST(UpdaterAtStart, TheNextStartRemovesWhatAKilledDownloadLeft) {
  using namespace std::chrono_literals;
  TempDir dir;
  const fs::path exe = dir.path() / "orlo-desktop";
  fs::copy_file(ORLO_EXECUTABLE, exe);
  ::chmod(exe.c_str(), 0755);
  // The first name ends in six letters and digits, and the file gets mode 0600, as a download's
  // own file would have. The other fails on two counts, with five characters after the hyphen and
  // mode 0644.
  const fs::path left = dir.path() / ".orlo-desktop.update-Kx81qZ", other = dir.path() / ".orlo-desktop.update-notes";
  write_file(left, fake_executable("partial"));
  ::chmod(left.c_str(), 0600);
  write_file(other, "kept");
  ::chmod(other.c_str(), 0644);
  // Declared after the folder, so the process object is destroyed before the folder that holds its
  // executable and data.
  OrloProcess program(exe.string(), {"--serve"}, 20s, dir.path() / "data");
  // The removal happens at some moment after the start, so the test polls and goes on as soon as
  // the file is gone. Running out of time is not an error here; the check after the loop decides.
  for (const auto end = std::chrono::steady_clock::now() + 10s * kTimeScale;
       fs::exists(left) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(left)) << "the left download is still there";
  EXPECT_EQ(read_file(other), "kept");
}

// An update from one build of the real program to another, through the release endpoint: the
// installed program starts with its own window module, whatever module an earlier version left
// beside it. The executable is copied, served, downloaded and compared a piece at a time: under
// the sanitizers it is hundreds of megabytes.
TEST(UpdaterAcrossBuilds, TheInstalledBuildLoadsItsOwnWindowModule) {
  // The earlier build: the same program under another identity, in the program and its module.
  std::string old_id = ORLO_BUILD_ID;
  // Changes every character after the plus sign and keeps the length, so the identity can be
  // overwritten inside a binary without moving anything: a0f becomes 010. Without a plus sign the
  // search result wraps round to 0 and the whole identity is changed.
  for (auto i = old_id.find('+') + 1; i < old_id.size(); ++i) old_id[i] = old_id[i] == '0' ? '1' : '0';
  ASSERT_NE(old_id, ORLO_BUILD_ID);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> leave_beside;  // liborlo-window.so of the earlier installation
  };
  const Case cases[] = {
      {"the earlier build's module",
       [&](const fs::path& p) { ASSERT_GT(replace_in_file(ORLO_WINDOW_MODULE, p, ORLO_BUILD_ID, old_id), 0); }},
      {"an earlier module that no longer loads",
       [](const fs::path& p) { write_file(p, head_of(ORLO_WINDOW_MODULE, 4096)); }},
  };
  SigningKey key;
  // Signed as docs/configuration.md says: the version and the file it is published as.
  const std::string file_name = fs::path(ORLO_EXECUTABLE).filename().string();
  // Signed once for both cases, since both install the same executable. The file name here must
  // equal the last part of the package address, or the installation would be refused.
  const std::string signature = key.sign_file(ORLO_EXECUTABLE, false, "version:1.0.3 file:" + file_name);
  const std::string package_path = "/releases/" + file_name;
  // Empty at first because the server's address is known only once it exists, while the handler
  // already needs to refer to this string. It is filled in below, before the first request.
  std::string package_url;
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/orlo-desktop/linux/1.0.2-beta")
      return HttpResponse{200,
                          nlohmann::json{{"version", "1.0.3"}, {"url", package_url}, {"signature", signature}}.dump()};
    HttpResponse package{200, "", "application/octet-stream"};
    package.stream = [](const std::function<bool(std::string_view)>& write) { stream_file(ORLO_EXECUTABLE, write); };
    if (r.target == package_path) return package;
    return HttpResponse{404, "", "text/plain"};
  });
  package_url = server.origin() + package_path;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe = dir.path() / "orlo-desktop";
    // At least one replacement must have been made, otherwise the earlier build would be identical
    // to the new one and the test would prove nothing.
    ASSERT_GT(replace_in_file(ORLO_EXECUTABLE, exe, ORLO_BUILD_ID, old_id), 0);
    ::chmod(exe.c_str(), 0755);
    // A fatal assertion inside the function only leaves that function, so this wrapper is needed
    // to stop the test when the earlier module could not be prepared.
    ASSERT_NO_FATAL_FAILURE(c.leave_beside(dir.path() / "liborlo-window.so"));

    up::UpdaterConfig cfg;
    cfg.endpoint = server.origin() + "/orlo-desktop/{{target}}/{{current_version}}";
    cfg.current_version = "1.0.2-beta";
    cfg.pubkey = key.pubkey_base64();
    auto found = up::check(cfg);
    // Two things must hold: the check succeeded, and it offers an update. The error text may only
    // be read in the first kind of failure, hence the choice in the message.
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    Status installed = up::download_and_install(cfg, **found, exe);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(same_bytes(exe, ORLO_EXECUTABLE)) << "the installed program is not the new build";

    // A display is named but cannot be opened: the program gets as far as initialising GTK only
    // after its window module has loaded and matched.
    auto done = orlo::testing::run_to_exit(exe.string(), {}, dir.path() / "data", {"DISPLAY=:65000"});
    // The test itself never removes or replaces the earlier module, so reaching the GTK error
    // shows that the installed program got past it.
    EXPECT_EQ(done.status, 101);
    EXPECT_NE(done.stderr_text.find("error while running ORLO Desktop: failed to initialise GTK"), std::string::npos)
        << done.stderr_text;
  }
}

TEST(UpdaterKey, ShippedPublicKeyIsAMinisignKey) {
  const std::string& shipped = orlo::build_config().update_pubkey;
  // The length is checked apart from the parsing so that a key cut short or with a stray line end
  // at build time is noticed directly.
  EXPECT_EQ(shipped.size(), 152u);
  auto key = up::parse_public_key_base64(shipped);
  ASSERT_TRUE(key) << key.error();
}

}  // namespace
