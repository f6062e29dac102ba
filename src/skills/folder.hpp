#pragma once
// File access inside one folder that never follows a symbolic link: every folder below the
// starting one is opened relative to its parent's descriptor with O_NOFOLLOW, so a name can
// reach nothing outside the tree it was opened in. Text files are read with a size cap
// before anything parses them, and written atomically (0600; new folders 0700).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::skills {

// The whole file at `path` (links followed: the path is the user's choice) as UTF-8 text; no
// regular file, a file larger than `cap` bytes or text that is not UTF-8 is an error.
Result<std::string> read_text_file(const std::filesystem::path& path, std::uintmax_t cap);

class Folder {
 public:
  enum class Kind { File, Directory, Link, Other };
  struct Entry {
    std::string name;
    Kind kind;  // of the entry itself; a link is not followed
  };

  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens a folder by path; links on the way to it are followed (the starting point is ours
  // or the user's choice).
  static Result<Folder> open(const std::filesystem::path& path);

  // The sub-folder `name`; a link, a file or a missing entry is an error.
  Result<Folder> sub(std::string_view name) const;
  // The sub-folder `name`, made (0700) when missing.
  Result<Folder> sub_or_create(std::string_view name) const;
  // Makes the sub-folder `name` (0700); an existing entry is an error.
  Status make_sub(std::string_view name) const;

  // Whether anything, a dangling link included, is at `name`.
  bool exists(std::string_view name) const;
  Result<Kind> kind(std::string_view name) const;
  Result<std::vector<Entry>> list() const;

  // The whole file `name` as UTF-8 text; a link, no regular file (never waited on), a file
  // larger than `cap` bytes or text that is not UTF-8 is an error.
  Result<std::string> read_text(std::string_view name, std::uintmax_t cap) const;
  // The whole file `name` as bytes, with the same refusals except the UTF-8 check.
  Result<std::string> read_bytes(std::string_view name, std::uintmax_t cap) const;
  // Replaces `name` atomically with `bytes` (0600); a link at `name` is replaced, not followed.
  Status write(std::string_view name, std::string_view bytes) const;

  // Removes `name` with everything below it; links inside are removed, not followed.
  Status remove_tree(std::string_view name) const;
  // Renames `from` to `to`, both in this folder; `to` must not exist.
  Status rename_new(std::string_view from, std::string_view to) const;
  // Puts the entry `from` in place of `to`, in one step where the file system allows it.
  // Answers whether `to` existed; its old entry is then at `from`, for the caller to remove.
  // Where the file system cannot exchange two names, the old entry stands aside under a noted
  // hidden name for that moment.
  Result<bool> swap_in(std::string_view from, std::string_view to) const;
  // Makes a new, empty sub-folder under a hidden name of the form a killed write's sweep removes
  // (building_folder_name), noted first; answers its name, and in `note` the note to drop once
  // the name is gone.
  Result<std::string> make_building_sub(std::string* note) const;

  int fd() const { return fd_; }

 private:
  explicit Folder(int fd) : fd_(fd) {}
  Result<Folder> open_sub(std::string_view name, bool create) const;
  int fd_ = -1;
};

}  // namespace orlo::skills
