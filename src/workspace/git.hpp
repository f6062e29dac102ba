#pragma once
// The one way the workspace commands run `git`, and the readers of what it prints for the
// history, diffs, status and branches of a project folder.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace orlo::workspace {

// "Directory does not exist: {path}" when nothing exists at `path`.
Status check_exists(const std::string& path);

// Runs git in `path` with `args` and answers its standard output (invalid UTF-8 replaced).
// Errors: "Directory does not exist: {path}", "Failed to run git: {system text}", or git's
// standard error text unchanged when it exits non-zero.
// Programs a repository's configuration could start (hooks, fsmonitor hook, pager, external
// diff, textconv, the filter drivers it names, signature checkers, credential helpers, ssh
// command) are switched off, prompts too, no transport is allowed (so nothing is fetched), and
// paths are printed unquoted. The settings that change what git prints (patch prefixes, paths
// relative to the folder, rename detection, hidden untracked files, colour, columns, the
// encoding of commit texts) are held at git's plain forms. The callers below keep git from
// running in a submodule, where that submodule's own filter drivers would apply.
Result<std::string> run_git(const std::string& path, const std::vector<std::string>& args);

// Several git calls in one folder, as `run_git` makes them: the filter drivers the configuration
// names are read once, before the first call, instead of before each.
class GitRepository {
 public:
  explicit GitRepository(std::string path);
  Result<std::string> run(const std::vector<std::string>& args);

 private:
  std::string path_;
  std::optional<std::vector<std::pair<std::string, std::string>>> filters_off_;  // environment of every call
};

// The filter driver names in `git config -z --name-only --get-regexp '^filter\.'` output, once
// each, in order ("filter.a.b.clean" names the driver "a.b").
std::vector<std::string> filter_driver_names(std::string_view config_names);

struct GitCommit {
  std::string hash, short_hash, author, date, message;
};
struct GitFileStatus {
  std::string path, status;
};
struct GitDiff {
  std::string file;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::string patch;
};

// Lines split at "\n" with one "\r" before it removed; a non-empty tail is a last line.
std::vector<std::string_view> split_lines(std::string_view text);
// Fields ended by NUL; a non-empty tail is a last field.
std::vector<std::string_view> split_fields(std::string_view text);

// The readers of git's NUL-separated forms, which hold any name as it is.
// `log -z` with the five fields of a commit separated by NUL.
std::vector<GitCommit> parse_log(std::string_view out);
// `status --porcelain=v1 -z`; a rename's path is shown as "source -> target".
std::vector<GitFileStatus> parse_status(std::string_view out);
// `--numstat -z --patch`: the names from the counts, the sections and their counted lines from
// the patch.
std::vector<GitDiff> parse_diff(std::string_view out);
// `for-each-ref --format=%(refname:short)%00`.
std::vector<std::string> parse_branches(std::string_view out);

// The commands' work: run git and read its answer.
Result<std::vector<GitCommit>> git_log(const std::string& path, std::uint64_t count);
// Without a hash: unstaged changes; with one: what that commit changed against its first
// parent, or for a commit without a parent its files as added. A submodule shows only as a
// change of its recorded commit. A hash that is not all hexadecimal digits is refused before
// git starts.
Result<std::vector<GitDiff>> git_diff(const std::string& path, const std::optional<std::string>& commit_hash);
Result<std::vector<GitFileStatus>> git_status(const std::string& path);
// The same over calls already made in `repo` (the workspace scan's).
Result<std::vector<GitFileStatus>> git_status(GitRepository& repo);
Result<std::vector<std::string>> git_branches(const std::string& path);

nlohmann::ordered_json to_json(const GitCommit& c);
nlohmann::ordered_json to_json(const GitFileStatus& s);
nlohmann::ordered_json to_json(const GitDiff& d);

}  // namespace orlo::workspace
