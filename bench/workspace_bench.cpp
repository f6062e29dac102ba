// The project scan and the commit history on a repository of 10,000 files and 5,000 commits,
// against running the same git commands directly (same arguments, no option or environment
// of ours, output read and dropped).
// Run by hand: ./build/orlo_bench --benchmark_filter=Workspace
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "util/child_process.hpp"
#include "workspace/git.hpp"
#include "workspace/scan.hpp"

namespace {

constexpr int kFiles = 10000;
constexpr int kCommits = 5000;

// A repository written with `git fast-import`: one commit adding every file, then one commit
// per change of a single file, checked out on "main".
struct BigRepo {
  // The two variables come before the first git command, so that the user's and the system's git
  // settings do not change what is measured.
  BigRepo() {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const std::string root = dir.path().string();
    // Beside the folder, not in it, or git status would list the stream as an untracked file.
    const std::string stream_path = root + ".stream";
    {
      // The enclosing block closes the stream, and so flushes it, before git reads it.
      std::ofstream s(stream_path, std::ios::binary);
      long long when = 1767225600;  // 2026-01-01
      // The size counts the bytes of the text alone: "change 7" is written as "data 8", and the
      // line break after it is not part of the content.
      auto data = [&](const std::string& text) { s << "data " << text.size() << "\n" << text << "\n"; };
      for (int c = 0; c < kCommits; ++c) {
        // No parent is named, so each commit follows the branch's last one and keeps its files; a
        // later commit lists only the file it changes.
        s << "commit refs/heads/main\n";
        s << "committer Ada Tester <ada@example.test> " << (when + c * 60) << " +0000\n";
        data("change " + std::to_string(c));
        if (c == 0) {
          for (int f = 0; f < kFiles; ++f) {
            s << "M 100644 inline src/d" << (f % 100) << "/file" << f << ".txt\n";
            data("file " + std::to_string(f) + "\n");
          }
        } else {
          // Commit 1234 rewrites src/d34/file1234.txt, which the first commit added. Should
          // commits outnumber files, the folder still matches only while kFiles is a multiple of
          // 100.
          s << "M 100644 inline src/d" << (c % 100) << "/file" << (c % kFiles) << ".txt\n";
          data("file " + std::to_string(c) + " changed\n");
        }
      }
    }
    run({"init", "-q", "-b", "main"});
    // The import fills only the object store and the branch; the forced checkout then writes the
    // index and the files, which would otherwise count as deleted.
    std::string cmd = "cd '" + root + "' && git fast-import --quiet < '" + stream_path + "' && git checkout -q main -f";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::remove(stream_path.c_str());
  }
  void run(std::vector<std::string> args) {
    orlo::proc::Command c{"git", std::move(args), dir.path().string()};
    auto r = orlo::proc::run(c);
    if (!r || !r->succeeded()) std::abort();
  }
  orlo::testing::TempDir dir;
};

BigRepo& repo() {
  static BigRepo* r = new BigRepo();
  return *r;
}

void direct(const std::vector<std::string>& args) {
  orlo::proc::Command c{"git", args, repo().dir.path().string()};
  // The outcome is not checked, since `remote get-url origin` fails in this repository, which has
  // no remote.
  auto r = orlo::proc::run(c);
  benchmark::DoNotOptimize(r);
}

void WorkspaceScan(benchmark::State& state) {
  const std::string path = repo().dir.path().string();
  for (auto _ : state) {
    auto info = orlo::workspace::scan_workspace(path);
    if (!info) state.SkipWithError(info.error().c_str());
    benchmark::DoNotOptimize(info);
  }
}
// Real time, because the git work happens in child processes, whose processor time is not counted
// here.
BENCHMARK(WorkspaceScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void WorkspaceScanDirectGit(benchmark::State& state) {
  // Builds the repository before the timed loop; the calls inside then find it ready.
  repo();
  for (auto _ : state) {
    direct({"rev-parse", "--is-inside-work-tree"});
    direct({"rev-parse", "--abbrev-ref", "HEAD"});
    direct({"remote", "get-url", "origin"});
    direct({"status", "--porcelain=v1", "-z"});
    benchmark::DoNotOptimize(orlo::workspace::count_entries(repo().dir.path().string()));
  }
}
BENCHMARK(WorkspaceScanDirectGit)->Unit(benchmark::kMillisecond)->UseRealTime();

void WorkspaceGitLog(benchmark::State& state) {
  const std::string path = repo().dir.path().string();
  for (auto _ : state) {
    auto log = orlo::workspace::git_log(path, static_cast<std::uint64_t>(state.range(0)));
    // The repository holds kCommits commits, so both 30 and 5000 must come back in full; a shorter
    // log is reported as an error, not as a fast run.
    if (!log || log->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(log);
  }
}
BENCHMARK(WorkspaceGitLog)->Arg(30)->Arg(kCommits)->Unit(benchmark::kMillisecond)->UseRealTime();

void WorkspaceGitLogDirect(benchmark::State& state) {
  repo();
  for (auto _ : state)
    direct({"log", "-z", "-" + std::to_string(state.range(0)), "--format=%H%x00%h%x00%an%x00%aI%x00%s"});
}
BENCHMARK(WorkspaceGitLogDirect)->Arg(30)->Arg(kCommits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
