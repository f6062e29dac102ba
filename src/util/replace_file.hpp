#pragma once
// The one way a whole file is written: the new bytes go to a new file in the same folder, are
// flushed to the disk, and only then take the name. A full disk, a failure or a kill leaves the
// old file or the new one, never a part of either, and a hard link at the name is replaced, not
// written through.
//
// The new file is made unnamed (O_TMPFILE), so a killed write leaves nothing behind in any
// folder, the user's included. Only where the file system cannot make an unnamed file does it
// get a hidden name from the start: ".{name}.orlo-" and six of kRandomLetters, the one form of
// name the start-up sweep of our own folders removes. An existing file is replaced by a rename,
// so for that one moment the whole new file has such a name; the write notes it first in the
// program's own folder of pending names, and the next start removes what a kill left noted.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo {

// The start of the hidden name a write of `name` goes through: ".{name}.orlo-" (`name` cut to
// 200 bytes), six random letters follow.
std::string replacement_prefix(const std::string& name);

// The `name` that the hidden file `file` was written for, as replacement_prefix cuts it, when
// `file` has exactly the form of such a file; nothing for any other name.
std::optional<std::string_view> replacement_of(std::string_view file);

// Writes `bytes` as the whole file `name` inside the folder open on `dir` (O_PATH will do). The
// new file is made with `mode` (the umask applies); with `old`, the stat of the file it
// replaces, it takes that file's permission bits instead, and its owner and group where this
// user may give them. Nothing of it is left after a failure. Error: the system's text ("No
// space left on device (os error 28)").
Status replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                       const struct stat* old = nullptr);

// The folder (one of the program's own, made 0700) where writes note the hidden names they
// rename from: set once at start, after remove_pending_names, before any write. Without it no
// note is kept.
Status note_pending_names_in(const std::filesystem::path& folder);

// Removes what the notes in `folder` name (a regular file of the hidden form only; a link or
// anything else is left) and the notes themselves. Answers how many files went.
std::size_t remove_pending_names(const std::filesystem::path& folder);

// replace_file_at for `path`, in the folder its parent names (links on the way to that folder
// are followed; one in place of the file is replaced). The file gets `mode`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace orlo
