#pragma once
// Unpacking a model archive (tar, gzip- or bzip2-compressed) into a folder of its own.
#include <cstddef>
#include <filesystem>

#include "util/result.hpp"

namespace orlo::speech {

struct ExtractLimits {
  std::size_t max_bytes;    // file contents written, in all
  std::size_t max_entries;  // entries read, in all
  std::size_t max_depth;    // folders an entry may lie in, one inside the other
};

// Unpacks `archive` into the existing, empty folder `dest`. Only regular files and folders are
// written, and only inside `dest`: an entry with an absolute path, a `..` component or more
// than `max_depth` folders above it fails the whole unpacking before anything of that entry is
// made; links, devices and other special entries are skipped. Modification times are kept;
// owners, permissions beyond the owner's read/write (and execute on folders) and extended
// attributes are not applied. A quit of the program stops it between two blocks. Errors are
// ours: a damaged archive is said to be damaged, with the system's text only where a file
// could not be read or written.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       const ExtractLimits& limits);

}  // namespace orlo::speech
