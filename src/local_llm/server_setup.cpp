/*
 * Gets a local model server ready in three phases that need their order: `install` puts the
 * program in place, `start` launches it and waits until it answers, and `pull` asks that running
 * server for the default model. Each returns a Status, and the first failure ends the run with its
 * text. During a pull, lines of the server's stream go through a PullTally, which turns the byte
 * counts of single layers into one percentage for the page.
 */
#include "local_llm/server_setup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "local_llm/agent_process.hpp"
#include "local_llm/ollama_client.hpp"
#include "local_llm/status.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/child_process.hpp"
#include "util/json_parse.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/sha256.hpp"
#include "util/write_all.hpp"

namespace orlo::local_llm {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

auto setup_log() { return logger("ollama"); }

void progress(shell::App& app, std::string_view step, std::uint64_t percent, std::string_view label) {
  app.emit("ollama-setup-progress", json{{"step", step}, {"progress", percent}, {"label", label}});
}

// A folder only this user can enter, removed with everything in it when the install ends.
struct PrivateTempDir {
  fs::path path;
  PrivateTempDir() {
    // `mkdtemp` writes the real name over the six X's in place, so it needs this writable buffer;
    // on failure `path` stays empty, which `install` checks.
    std::string templ = (fs::temp_directory_path() / "orlo-ollama-XXXXXX").string();
    if (::mkdtemp(templ.data())) path = templ;  // mkdtemp makes it 0700
  }
  ~PrivateTempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Status install(shell::App& app) {
  if (is_ollama_installed()) {
    setup_log()->info("[ollama] already installed, skipping");
    return {};
  }
  progress(app, "installing", 0, "Installing Ollama...");
  const BuildConfig& cfg = build_config();
  // Downloaded code runs only when it is exactly the installer this build trusts.
  if (cfg.ollama_installer_sha256.empty()) {
    return fail("Ollama installer failed verification: this build has no pinned SHA-256 for it");
  }
  http::Request download{.url = cfg.ollama_installer_url};
  download.follow_redirects = true;  // no credential: the pinned digest vouches for what arrives
  bound_download(download);
  download.min_rate = cfg.download_min_rate;
  auto resp = http::send(download);
  if (!resp) return fail("Failed to download Ollama installer: " + resp.error());
  if (!resp->success()) return fail("Download failed: HTTP " + resp->status_text());

  // Declared before the file is written, so each return below takes the folder and the script in
  // it away.
  PrivateTempDir dir;
  if (dir.path.empty()) return fail("Failed to write installer: " + std::string(std::strerror(errno)));
  fs::path installer = dir.path / "ollama-install.sh";
  {
    const int fd = ::open(installer.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Failed to write installer: " + std::string(std::strerror(errno)));
    int err = write_all(fd, resp->body);
    // `close` can report a write that failed late, so its result counts too; an earlier error from
    // `write_all` is kept as the one told.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return fail("Failed to write installer: " + std::string(std::strerror(err)));
  }
  if (sha256_hex(resp->body) != cfg.ollama_installer_sha256) {
    std::error_code ec;
    fs::remove(installer, ec);
    return fail("Ollama installer failed verification: its SHA-256 does not match the pinned value");
  }
  auto ran = run_process({.program = "sh",
                          .args = {installer.string()},
                          .timeout = cfg.ollama_install_max_duration,
                          .idle_timeout = cfg.ollama_install_idle_timeout});
  if (!ran) return fail("Failed to run installer: " + ran.error());
  if (ran->stopped) return fail("Failed to run installer: " + *ran->stopped);
  std::error_code ec;
  fs::remove(installer, ec);
  if (ran->exit_code != 0) return fail("Ollama installer exited with error");
  progress(app, "installing", 100, "Ollama installed");
  setup_log()->info("[ollama] installed successfully");
  return {};
}

Status start(shell::App& app) {
  if (probe_running()) return {};
  progress(app, "starting", 0, "Starting Ollama...");
  if (Status s = proc::start_detached("ollama", {"serve"}); !s) return fail("Failed to start Ollama: " + s.error());
  const BuildConfig& cfg = build_config();
  // Each round pauses first and probes after, which gives a server just launched time to answer.
  // The whole wait is about attempts times pause, plus the time the probes take.
  for (int attempt = 1; attempt <= cfg.ollama_start_attempts; ++attempt) {
    if (!lifetime::pause_unless_quitting(cfg.ollama_start_pause)) return fail("the program is quitting");
    if (probe_running()) {
      progress(app, "starting", 100, "Ollama running");
      setup_log()->info("[ollama] started after {}s", attempt);
      return {};
    }
  }
  return fail("Ollama failed to start within 30 seconds");
}

Status pull(shell::App& app) {
  const std::string model(kDefaultModel);
  // A list that cannot be read does not say the model is there: it is pulled.
  auto listed = fetch_models();
  if (!listed) setup_log()->warn("[ollama] {}; pulling {}", listed.error(), model);
  const auto models = listed ? std::move(*listed) : std::vector<records::OllamaListModel>{};
  for (const auto& m : models) {
    // A prefix is enough, since a listed name may carry a tag: for a default of `abc`, a listed
    // `abc:latest` counts as present.
    if (m.name.starts_with(model)) {
      setup_log()->info("[ollama] model {} already pulled", model);
      progress(app, "pulling", 100, model + " ready");
      return {};
    }
  }
  progress(app, "pulling", 0, "Downloading " + model + "...");
  std::uint64_t last = 0;
  PullTally tally;
  std::optional<std::string> server_error;
  auto resp =
      post_stream("/api/pull", json{{"name", model}, {"stream", true}}, StreamKind::Download,
                  {"Pull request failed", "Stream error"}, [&](std::string_view line) {
                    json v = parse_json_or_discarded(line, peer_json::kModelStream);
                    if (v.is_object() && v.contains("error")) {
                      server_error = v["error"].is_string() ? v["error"].get<std::string>() : v["error"].dump();
                      return false;
                    }
                    if (server_error || v.is_discarded()) return true;
                    const PullTally::Line p = tally.add(line);
                    const bool success = p.status.find("success") != std::string::npos;
                    // A line without byte counts (verifying, writing the manifest) leaves the
                    // percentage where it is; the success line is the whole pull.
                    const std::uint64_t percent = success ? 100 : p.percent.value_or(last);
                    // With 40 sent last, another 40 sends nothing and 41 does; the success line is
                    // sent even when 100 went out before.
                    if (percent != last || success) {
                      last = percent;
                      bool pulling = p.status.find("pulling") != std::string::npos;
                      progress(app, "pulling", percent,
                               pulling ? "Downloading " + model + "... " + std::to_string(percent) + "%" : p.status);
                    }
                    return true;
                  });
  // Without a response there is no HTTP status to read, so this comes first. A refusal inside the
  // stream can arrive under a successful status, so it is tested on its own afterwards.
  if (!resp) return std::move(resp).take_error();
  if (!resp->success()) return fail("Pull failed: HTTP " + resp->status_text());
  // The server's own refusal inside the stream: the model is not there.
  if (server_error) return fail("Pull failed: " + *server_error);
  progress(app, "pulling", 100, model + " ready");
  setup_log()->info("[ollama] pulled model {}", model);
  return {};
}

}  // namespace

// Stores the line's counts under its layer, then sums over the layers. Example: layer A at 50 of
// 100 shows 50; layer B joins with 0 of 300, so 50 of 400 would be 12 and 50 stays; B at 200 makes
// 250 of 400, and 62 is shown.
PullTally::Line PullTally::add(std::string_view line) {
  json v = parse_json_or_discarded(line, peer_json::kModelStream);
  Line out;
  if (!v.is_object()) return out;
  auto count = [&](const char* key) -> std::uint64_t {
    auto it = v.find(key);
    // Only non-negative integers count: a missing key, a negative number, a fraction or a text
    // reads as 0.
    return it != v.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  if (auto s = v.find("status"); s != v.end() && s->is_string()) out.status = s->get<std::string>();
  const std::uint64_t total = count("total");
  // Lines without a size end here. This also keeps zero totals out of `layers_`, so `known` below
  // is at least 1 and can be divided by.
  if (total == 0) return out;
  auto digest = v.find("digest");
  const std::string key = digest != v.end() && digest->is_string() ? digest->get<std::string>() : out.status;
  // A server naming ever new layers does not grow the tally without end.
  if (layers_.size() >= kMaxPullLayers && !layers_.count(key)) {
    out.percent = shown_;
    return out;
  }
  Layer& layer = layers_[key];
  layer.total = total;
  // While a layer's size stays the same, its completed bytes neither fall nor pass it: after 80 of
  // 100, a line saying 60 leaves 80, and one saying 120 gives 100.
  layer.completed = std::min(std::max(layer.completed, count("completed")), total);
  // Up to 1024 layers of 64-bit sizes, times 100, can need 81 bits, so 64-bit sums could overflow.
  unsigned __int128 done = 0;
  unsigned __int128 known = 0;
  for (const auto& [name, l] : layers_) {
    done += l.completed;
    known += l.total;
  }
  shown_ = std::max(shown_, static_cast<std::uint64_t>(done * 100 / known));
  out.percent = shown_;
  return out;
}

Status run_ollama_setup(shell::App& app) {
  if (Status s = install(app); !s) return s;
  if (Status s = start(app); !s) return s;
  if (Status s = pull(app); !s) return s;
  // Sent only after all three phases succeeded; a failure travels in the returned Status alone.
  progress(app, "complete", 100, "Ollama ready");
  return {};
}

}  // namespace orlo::local_llm
