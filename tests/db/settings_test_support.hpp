#pragma once
// A real application on a temporary data directory: XDG_DATA_HOME points at a fresh folder
// for the life of the fixture, and apps built here resolve their data directory inside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/store.hpp"
#include "support/log_capture.hpp"

namespace orlo::testing {

namespace fs = std::filesystem;

inline constexpr const char* kTestIdentifier = "ca.vantel.orlo.test";

class TempDataHome {
 public:
  TempDataHome() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("orlo-settings-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataHome() {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return root_ / kTestIdentifier; }

 private:
  fs::path root_;
  std::optional<std::string> old_;
};

inline std::shared_ptr<shell::App> make_app() {
  shell::AppContext ctx;
  ctx.identifier = kTestIdentifier;
  auto app = shell::AppBuilder().build(std::move(ctx));
  EXPECT_TRUE(app.ok());
  return std::move(*app);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Polls `pred` every few milliseconds until it holds or `limit` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace orlo::testing
