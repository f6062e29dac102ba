#pragma once
// The one reader of whole files: a regular file only, opened without waiting, and no larger than
// a bound. Anything else in the file's place (a named pipe, a device, a socket, a folder) is
// refused before it is opened, so a reader never waits on a writer that does not come, acts on
// a device or reads without end.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo {

// The most bytes a file of the program's own may hold, by kind: a larger one is refused before a
// byte of it is read.
namespace own_file_max {
inline constexpr std::size_t kSettings = 64u << 20;       // a settings store
inline constexpr std::size_t kVoiceprint = 1u << 20;      // the enrolled embedding
inline constexpr std::size_t kVoiceSample = 64u << 20;    // one recorded voice sample
inline constexpr std::size_t kSpeechClip = 32u << 20;     // one clip of the cloud speech cache
inline constexpr std::size_t kSkillPackFile = 4u << 20;   // one file of a skill pack
inline constexpr std::size_t kSkillExchange = 16u << 20;  // an .orlopack file
inline constexpr std::size_t kAutomation = 16u << 20;     // a custom automation definition
inline constexpr std::size_t kOverrides = 1u << 20;       // the test host's build settings
}  // namespace own_file_max

// Why a file was not read.
struct ReadFault {
  enum class Cause { System, NotRegular, TooLarge };
  Cause cause = Cause::System;
  int err = 0;          // System: the error number
  mode_t mode = 0;      // NotRegular: what is in the file's place
  std::size_t max = 0;  // TooLarge: the bound

  // "No such file or directory (os error 2)", "Is a directory (os error 21)", "it is a named
  // pipe, not a regular file", "the file is larger than 1048576 bytes".
  std::string text() const;
  // The shorter words of the file tools, whose texts the page already knows: "Is a directory",
  // "not a regular file", "the file is larger than 1048576 bytes".
  std::string short_text() const;
  // Nothing is there (or a folder on the way is missing).
  bool absent() const;
};

enum class Links { Follow, Refuse };

// Every byte of the regular file `name`, relative to the folder open on `dir` (AT_FDCWD: to the
// working folder, or `name` is absolute), if it holds at most `max` bytes. Its kind and size are
// checked before it is opened and again on what was opened (without waiting), in case something
// else took its place. `Links::Refuse`: a link at `name` fails with ELOOP. The error is
// `ReadFault::text()`; `fault`, when given, gets the reason.
Result<std::string> read_regular_file(int dir, const std::filesystem::path& name, std::size_t max,
                                      Links links = Links::Follow, ReadFault* fault = nullptr);

// The same checks and bound on a file the caller opened itself (with O_NONBLOCK, for a path
// resolved in a way of its own); the caller closes `fd`.
Result<std::string> read_opened_file(int fd, std::size_t max, ReadFault* fault = nullptr);

// As read_regular_file (links followed), but nothing, not an error, when no file is there.
Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path, std::size_t max);

// A file of the program's own, read as above; the error names it: "failed to read <path>: it
// is a named pipe, not a regular file".
Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t max);

}  // namespace orlo
