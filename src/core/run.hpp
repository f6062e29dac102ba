#pragma once
// Program entry: assembles the application on our shell and runs its main loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/hosts.hpp"

namespace orlo::core {

// What the test entry point (orlo-desktop-testhost) adds to a run; the shipped program runs
// with none of it.
struct TestFacilities {
  shell::LoopbackRoutes loopback_routes;  // extra POST routes of the loopback host
  std::vector<std::string> restart_argv;  // the full command line, for a restart
  // Told the application once it is built, before it runs (for routes that emit its events).
  std::function<void(const std::shared_ptr<shell::App>&)> on_app;
};

// Runs the program; returns the process exit status (101 on a failed start-up).
int run(int argc, char** argv, const TestFacilities& test = {});

}  // namespace orlo::core
