#pragma once
// The one way a whole file is written: the new bytes go to a new file in the same folder, are
// flushed to the disk, and only then take the name. A full disk, a failure or a kill leaves the
// old file or the new one, never a part of either, and a hard link at the name is replaced, not
// written through.
//
// The new file is made unnamed (O_TMPFILE), so a killed write leaves nothing behind in any
// folder, the user's included. Where the file system (or a sandbox) cannot make an unnamed file,
// or cannot give one a name (no linkat, no hard links: FAT, some FUSE mounts), it gets a hidden
// name from the start: ".{name}.orlo-" and six of kRandomLetters, the one form of name the
// start-up sweep of our own folders removes. An existing file is replaced by a rename, so for
// that one moment the whole new file has such a name. Every hidden name is noted in the
// program's own folder of pending names, flushed to the disk, before the name exists, and the
// next start removes exactly what a kill left noted.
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

// Notes, in the folder of pending names, that `name` in the folder open on `dir` is about to be
// made: a note of its own, flushed with its folder before this returns. Answers the note's name
// for drop_pending_note once `name` is gone again; empty when no note is kept (no folder set,
// or it cannot be written: the caller goes on).
std::string note_pending_name(int dir, const std::string& name);
void drop_pending_note(const std::string& note);

// The other forms a noted name may have: a folder built under a hidden name before it takes
// its place (".import-" and ten of kRandomLetters), and an entry `name` that stands aside while
// another takes its place (".{name}.old-" and ten letters; `name` cut to 200 bytes). aside_of
// answers the name an entry stood aside for, nothing for any other name or one that was cut.
std::string building_folder_name();
std::string aside_name(const std::string& name);
std::optional<std::string_view> aside_of(std::string_view file);

// Takes away what the notes in `folder` name, where it has one of the noted forms: a regular
// file of the hidden form is removed, a folder being built is removed whole, an entry stood
// aside goes back to its name where nothing took that, else is removed whole; a link or
// anything else is left. The notes go too, but for one whose entry is there and could not be
// put back or removed: that note is kept for the next start. Answers how many entries went.
std::size_t remove_pending_names(const std::filesystem::path& folder);

// replace_file_at for `path`, in the folder its parent names (links on the way to that folder
// are followed; one in place of the file is replaced). The file gets `mode`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace orlo
