#pragma once
// The one walk down a path's folders: from an open starting folder, one name at a time, each
// opened inside the one before (O_PATH) and made where missing, with "." and ".." taken away in
// the text before anything is opened, so that a folder moved meanwhile cannot redirect a "..".
// A link met on the way is followed only where the caller's rule says so: its target is read in
// place of its name and the path walked again from the start.
#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>

namespace orlo {

// "{dir}/{name}", with one slash between.
std::string joined(const std::string& dir, const std::string& name);

// The path a descriptor stands for, as the system resolved it.
std::string real_path(int fd);

// The names between the slashes of `path`, "." and ".." as they stand.
std::deque<std::string> path_names(const std::string& path);

struct WalkRules {
  // Whether the link (its own stat `link`) met in the open folder `dir` is followed. Unset: none is.
  std::function<bool(int dir, const struct stat& link)> follow;
  // The starting folder bounds the walk: a link whose target is absolute, or a ".." above the
  // start, stops it as Outside. Otherwise the start is a root, where a ".." stays.
  bool beneath = false;
  bool make_missing = true;  // a missing folder is made, else the walk stops there (Open, ENOENT)
  mode_t make_mode = 0777;   // of a folder made where one is missing (the umask applies)
};

// Whether openat2 failed for want of the call itself: a kernel before 5.6, or a sandbox that
// refuses it (ENOSYS, or EPERM from some seccomp profiles). Its users then take the walk one
// folder at a time with O_NOFOLLOW, which keeps the same rule.
bool openat2_missing(int err);

// Where and why a walk stopped.
struct WalkStop {
  enum Kind {
    Link,     // a link not followed (or one that changed while it was read)
    Outside,  // a link or a ".." that leads out of a bounded walk
    Moved,    // a folder moved away while it was opened
    Loop,     // more than 40 links followed
    Make,     // a missing folder could not be made
    Open,     // a folder could not be opened for another reason
  } kind = Open;
  int err = 0;     // the system's error number
  std::string at;  // the real path of the folder and the name where it stopped
};

// `names` without "." and "..", each ".." taking the name before it away; in a bounded walk
// (`beneath`) a ".." with nothing before it sets `*outside`.
std::deque<std::string> lexical_names(std::deque<std::string> names, bool beneath = false, bool* outside = nullptr);

// Opens the folder that `names` (as lexical_names leaves them) lead to from `start` (not
// closed), making missing ones. Answers its descriptor, which the caller closes, or -1 with
// `*stop` filled. `reached`, when given, gets the names of the real folders from the start to
// the answer, the links followed on the way resolved.
int walk_folders(int start, std::deque<std::string> names, const WalkRules& rules, WalkStop* stop,
                 std::deque<std::string>* reached = nullptr);

}  // namespace orlo
