#pragma once
// Program entry: assembles the application on our shell and runs its main loop.
namespace orlo::core {

// Runs the program; returns the process exit status (101 on a failed start-up).
int run(int argc, char** argv);

}  // namespace orlo::core
