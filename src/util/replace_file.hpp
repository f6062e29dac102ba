#pragma once
// The one way a whole file is replaced: the new bytes go to a new hidden file beside the old
// one, are flushed to the disk, and that file is renamed over the old name. A full disk, a
// failure or a kill leaves the old file or the new one, never a part of either, and a hard link
// at the name is replaced, not written through.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo {

// The start of the hidden name a write of `name` goes through: ".{name}.orlo-", six random
// letters follow. Such a file outlives only a write that was killed.
std::string replacement_prefix(const std::string& name);

// Writes `bytes` as the whole file `name` inside the folder open on `dir` (O_PATH will do). The
// new file is made with `mode` (the umask applies); with `old`, the stat of the file it
// replaces, it takes that file's permission bits instead, and its owner and group where this
// user may give them. The hidden file is gone again after every failure. Error: the system's
// text ("No space left on device (os error 28)").
Status replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                       const struct stat* old = nullptr);

}  // namespace orlo
