// The idle program's wake-ups: how often its threads are put back on a processor when nothing is
// asked of it. Counted as the voluntary context switches of every thread (/proc/PID/task/*/status)
// over 10 s of a served program left alone after one call, in total and by thread name (the
// threads that woke at all). A thread that looks at something on a timer shows here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "../tests/support/loopback_client.hpp"
#include "../tests/support/orlo_process.hpp"

namespace {

// Voluntary context switches by thread id, with the thread's name.
struct Switches {
  std::map<std::string, std::pair<std::string, long long>> by_thread;  // tid → name, count
};

Switches read_switches(pid_t pid) {
  Switches out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line, name;
    long long count = -1;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) count = std::stoll(line.substr(24));
    }
    if (count >= 0) out.by_thread[task.path().filename().string()] = {name, count};
  }
  return out;
}

void BM_IdleWakeUps(benchmark::State& state) {
  using namespace std::chrono_literals;
  for (auto _ : state) {
    orlo::testing::OrloProcess proc(ORLO_EXECUTABLE);
    orlo::testing::KeepAliveClient client(proc.port(), proc.token());
    client.post("/ipc/is_admin_build", "{}");
    std::this_thread::sleep_for(1s);  // the start's own work done
    const Switches before = read_switches(proc.pid());
    std::this_thread::sleep_for(10s);
    const Switches after = read_switches(proc.pid());
    long long total = 0;
    std::map<std::string, long long> by_name;
    for (const auto& [tid, entry] : after.by_thread) {
      auto was = before.by_thread.find(tid);
      const long long woke = entry.second - (was == before.by_thread.end() ? 0 : was->second.second);
      total += woke;
      if (woke > 0) by_name[entry.first] += woke;
    }
    state.counters["wakeups_in_10s"] = static_cast<double>(total);
    for (const auto& [name, woke] : by_name) state.counters["thread " + name] = static_cast<double>(woke);
  }
}
BENCHMARK(BM_IdleWakeUps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
