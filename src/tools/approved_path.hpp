#pragma once
// The folders of a path the user approved, opened exactly as the path reads: from the root, one
// name at a time, with no link followed but a system one, and with "." and ".." taken away in
// the text before anything is opened, so that a folder moved meanwhile cannot redirect a "..".
#include <deque>
#include <string>

#include "util/folder_walk.hpp"
#include "util/result.hpp"

namespace orlo::tools {

// The names of the absolute `path` as it reads: "." dropped, each ".." taking away the name
// before it ("/a/b/../c" is a, c; a ".." at the root stays there). A relative path is refused,
// since what it would name depends on the program's working folder: "{path} is not an absolute
// path; nothing was written".
Result<std::deque<std::string>> approved_names(const std::string& path);

// The folder `names` lead to from the root, opened (O_PATH) one at a time and made (0777, the
// umask applies) where missing. A name that is, or becomes, a link is refused ("{at} is a
// symbolic link, not a folder; nothing was written"), but for a system link: its target is read
// in place of its name. `*make_failed` tells a failure to make a folder. The caller closes it.
Result<int> open_folders(std::deque<std::string> names, bool* make_failed);

}  // namespace orlo::tools
