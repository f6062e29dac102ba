#pragma once
// Throw-away minisign key pairs for the updater tests, made and used with Debian's
// `minisign` tool in a temporary folder (a real child process, no shell involved).
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orlo::testing {

// Runs `argv` and returns its exit status; standard input is empty.
inline int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gint status = -1;
  GError* err = nullptr;
  gchar* out = nullptr;
  gchar* errout = nullptr;
  if (!g_spawn_sync(cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &errout, &status,
                    &err)) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << (err ? err->message : "?");
    g_clear_error(&err);
    return -1;
  }
  g_free(out);
  g_free(errout);
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b;
  g_free(b);
  return out;
}

class SigningKey {
 public:
  SigningKey() {
    int rc = run_program({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}, dir_.path());
    EXPECT_EQ(rc, 0) << "minisign -G failed";
  }
  // As the update settings hold it: base64 of the two-line public key text.
  std::string pubkey_base64() const { return base64(read_file(pub())); }
  // Signs `data` as a file named `name`; returns base64 of the .minisig text, as an update
  // manifest carries it. The trusted comment is minisign's own ("timestamp:…\tfile:NAME\thashed")
  // unless one is given.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "",
                   const std::string& name = "package") const {
    auto file = dir_.path() / name;
    write_file(file, data);
    return sign_file(file, legacy, trusted_comment);
  }
  // Signs the file at `file`, as sign() does its bytes.
  std::string sign_file(const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted_comment = "") const {
    auto sig = dir_.path() / "package.minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) argv.push_back("-l");
    if (!trusted_comment.empty()) argv.insert(argv.end(), {"-t", trusted_comment});
    EXPECT_EQ(run_program(argv, dir_.path()), 0) << "minisign -S failed";
    return base64(read_file(sig));
  }

 private:
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

// Bytes that look like an executable to the installer.
inline std::string fake_executable(const std::string& tag) { return std::string("\x7f" "ELF", 4) + "\x02\x01\x01" + tag; }

}  // namespace orlo::testing
