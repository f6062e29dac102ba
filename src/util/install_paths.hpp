#pragma once
// Where the program finds its private files. A build folder keeps them beside the executable;
// an installed copy (bin/orlo-desktop) keeps them under ../lib/orlo-desktop and
// ../share/orlo-desktop. Both are found from /proc/self/exe, so an installed tree can move.
#include <filesystem>

namespace orlo::util {

inline constexpr const char* kInstallName = "orlo-desktop";

/// The folder of the running executable; empty when /proc/self/exe cannot be read.
std::filesystem::path executable_dir();

/// Private libraries: ../lib/orlo-desktop of an installed copy, else the executable's folder.
std::filesystem::path private_library_dir();

/// Resources (tool-server scripts, models shipped with the program): ../share/orlo-desktop of an
/// installed copy, else the executable's folder.
std::filesystem::path private_data_dir();

}  // namespace orlo::util
