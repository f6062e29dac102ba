// Signature verification and installation, with key pairs and signatures made by Debian's
// minisign tool at run time, and packages served by a real local HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string_view>

#include "build_id.h"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater_test_keys.hpp"
#include "support/http_server.hpp"
#include "support/large_files.hpp"
#include "support/orlo_process.hpp"
#include "util/build_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = orlo::shell::updater;
using namespace orlo::testing;
using orlo::Status;

struct UpdaterInstall : ::testing::Test {
  TempDir dir;
  fs::path target = dir.path() / "orlo-desktop";
  const std::string old_program = fake_executable("old version");
  void SetUp() override {
    write_file(target, old_program);
    ::chmod(target.c_str(), 0644);
  }
  // Nothing but the target in the folder: no temp file left behind.
  size_t files_in_dir() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
    return n;
  }
};

TEST_F(UpdaterInstall, VerifiedPackageReplacesTheTarget) {
  SigningKey key;
  for (bool legacy : {false, true}) {
    const std::string package = fake_executable(legacy ? "new (legacy signature)" : "new (prehashed signature)");
    Status s = up::verify_and_install(package, key.sign(package, legacy), key.pubkey_base64(), target);
    ASSERT_TRUE(s) << (legacy ? "legacy: " : "prehashed: ") << s.error();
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
  const std::string good_sig = key.sign(package);
  std::string tampered = package;
  tampered.back() ^= 0x01;
  const std::string script = "#!/bin/sh\necho not a single executable\n";

  // The trusted comment is covered by the second signature; changing it must be noticed.
  std::string sig_text = *up::base64_decode(good_sig);
  auto at = sig_text.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
  sig_text.insert(at, "x");
  const std::string forged_comment = base64(sig_text);

  struct Case {
    const char* name;
    std::string package, signature, pubkey, error_part;
  };
  const Case cases[] = {
      {"tampered package", tampered, good_sig, key.pubkey_base64(), "does not match its signature"},
      {"signed by another key", package, other_key.sign(package), key.pubkey_base64(), "not with the update key"},
      {"changed trusted comment", package, forged_comment, key.pubkey_base64(), "trusted comment"},
      {"signature not base64", package, "%%%", key.pubkey_base64(), "not base64"},
      {"garbage signature", package, base64("hello\nworld\n"), key.pubkey_base64(), "not a minisign signature"},
      {"invalid key", package, good_sig, base64("untrusted comment: x\nAAAA\n"), "update key is invalid"},
      {"not an executable", script, key.sign(script), key.pubkey_base64(), "not a single executable"},
  };
  for (const auto& c : cases) {
    Status s = up::verify_and_install(c.package, c.signature, c.pubkey, target);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.name << ": " << s.error();
    EXPECT_EQ(read_file(target), old_program) << c.name;
    EXPECT_EQ(files_in_dir(), 1u) << c.name;
  }
}

TEST_F(UpdaterInstall, DownloadsVerifiesAndInstalls) {
  SigningKey key;
  const std::string package = fake_executable(std::string(300'000, 'x'));
  const std::string signature = key.sign(package);
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/good.AppImage") return HttpResponse{200, package, "application/octet-stream"};
    if (r.target == "/bad.AppImage") return HttpResponse{200, package + "!", "application/octet-stream"};
    return HttpResponse{404, "", "text/plain"};
  });
  up::UpdaterConfig cfg;
  cfg.pubkey = key.pubkey_base64();
  up::Update update;
  update.version = "1.1.0";
  update.signature = signature;

  // A package that differs from what was signed is refused after the download.
  update.url = server.origin() + "/bad.AppImage";
  Status bad = up::download_and_install(cfg, update, target);
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_file(target), old_program);

  update.url = server.origin() + "/missing.AppImage";
  Status missing = up::download_and_install(cfg, update, target);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404 Not Found"), std::string::npos) << missing.error();

  update.url = server.origin() + "/good.AppImage";
  int started = 0, finished = 0;
  size_t received = 0;
  up::DownloadEvents events;
  events.started = [&](auto) { ++started; };
  events.progress = [&](size_t n) { received += n; };
  events.finished = [&] { ++finished; };
  Status ok = up::download_and_install(cfg, update, target, events);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(received, package.size());
}

// An update from one build of the real program to another, through the release endpoint: the
// installed program starts with its own window module, whatever module an earlier version left
// beside it. The executable is copied, served and compared a piece at a time: under the
// sanitizers it is hundreds of megabytes, and only the updater's download holds it whole.
TEST(UpdaterAcrossBuilds, TheInstalledBuildLoadsItsOwnWindowModule) {
  // The earlier build: the same program under another identity, in the program and its module.
  std::string old_id = ORLO_BUILD_ID;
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
  const std::string signature = key.sign_file(ORLO_EXECUTABLE);
  std::string package_url;
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/orlo-desktop/linux/1.0.2-beta")
      return HttpResponse{200,
                          nlohmann::json{{"version", "1.0.3"}, {"url", package_url}, {"signature", signature}}.dump()};
    HttpResponse package{200, "", "application/octet-stream"};
    package.stream = [](const std::function<bool(std::string_view)>& write) { stream_file(ORLO_EXECUTABLE, write); };
    if (r.target == "/package") return package;
    return HttpResponse{404, "", "text/plain"};
  });
  package_url = server.origin() + "/package";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe = dir.path() / "orlo-desktop";
    ASSERT_GT(replace_in_file(ORLO_EXECUTABLE, exe, ORLO_BUILD_ID, old_id), 0);
    ::chmod(exe.c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(c.leave_beside(dir.path() / "liborlo-window.so"));

    up::UpdaterConfig cfg;
    cfg.endpoint = server.origin() + "/orlo-desktop/{{target}}/{{current_version}}";
    cfg.current_version = "1.0.2-beta";
    cfg.pubkey = key.pubkey_base64();
    auto found = up::check(cfg);
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    Status installed = up::download_and_install(cfg, **found, exe);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(same_bytes(exe, ORLO_EXECUTABLE)) << "the installed program is not the new build";

    // A display is named but cannot be opened: the program gets as far as initialising GTK only
    // after its window module has loaded and matched.
    auto done = orlo::testing::run_to_exit(exe.string(), {}, dir.path() / "data", {"DISPLAY=:65000"});
    EXPECT_EQ(done.status, 101);
    EXPECT_NE(done.stderr_text.find("error while running ORLO Desktop: failed to initialise GTK"), std::string::npos)
        << done.stderr_text;
  }
}

TEST(UpdaterKey, ShippedPublicKeyIsAMinisignKey) {
  const std::string& shipped = orlo::build_config().update_pubkey;
  EXPECT_EQ(shipped.size(), 152u);
  auto key = up::parse_public_key_base64(shipped);
  ASSERT_TRUE(key) << key.error();
}

}  // namespace
