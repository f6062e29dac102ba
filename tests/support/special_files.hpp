#pragma once
// What can sit where the program is asked to write, other than a regular file: a symbolic
// link, a named pipe and a device node. Tests plant them and check that nothing was replaced
// or written through.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orlo::testing {

struct SpecialFile {
  const char* kind;  // as the program's refusal names it
  std::filesystem::file_type type;
};

inline const std::vector<SpecialFile>& special_files() {
  static const std::vector<SpecialFile> all = {
      {"a symbolic link", std::filesystem::file_type::symlink},
      {"a named pipe", std::filesystem::file_type::fifo},
      {"a device", std::filesystem::file_type::character},
  };
  return all;
}

// Makes `f` at `path`; a link points at `target`, a device is the null device's number. False
// when this user cannot make it (a device node needs the right to make one).
inline bool make_special_file(const SpecialFile& f, const std::filesystem::path& path,
                              const std::filesystem::path& target) {
  switch (f.type) {
    case std::filesystem::file_type::symlink: {
      std::error_code ec;
      std::filesystem::create_symlink(target, path, ec);
      return !ec;
    }
    case std::filesystem::file_type::fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    default:
      return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  }
}

// What may stand where the program writes a file of its own without being one: a named pipe,
// a link to a device (a link is never followed there), a folder; `why` is how the program
// names it.
struct PlantedFile {
  const char* name;
  std::function<bool(const std::filesystem::path&)> make;
  const char* why;
};

inline const std::vector<PlantedFile>& no_regular_files() {
  static const std::vector<PlantedFile> all = {
      {"named pipe", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "it is a named pipe"},
      {"link to a device",
       [](const std::filesystem::path& p) {
         std::error_code ec;
         std::filesystem::create_symlink("/dev/null", p, ec);
         return !ec;
       },
       "it is a symbolic link"},
      {"folder", [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); }, "it is a folder"},
  };
  return all;
}

}  // namespace orlo::testing
