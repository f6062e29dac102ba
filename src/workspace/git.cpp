#include "workspace/git.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "util/build_config.hpp"
#include "util/child_process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace orlo::workspace {

Status check_exists(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    return fail("Directory does not exist: " + path);
  return {};
}

namespace {

proc::Command git_command(const std::string& path, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.program = "git";
  // Options before the sub-command: no pager, no fsmonitor hook, no hook of the repository (a
  // hooks folder that cannot hold one), non-ASCII paths as they are. `-c` options also reach
  // every git that this one starts (in a submodule, or for a fetch), over its own configuration.
  cmd.args = {"--no-pager", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
              "core.quotePath=false",
              // No signature is checked, and the programs that would check one are nothing runnable.
              "-c", "log.showSignature=false", "-c", "gpg.program=/dev/null", "-c", "gpg.ssh.program=/dev/null", "-c",
              "gpg.x509.program=/dev/null",
              // No git started in a submodule to show its log or its own diff.
              "-c", "diff.submodule=short", "-c", "status.submoduleSummary=false",
              // No credential helper, password program or ssh command of the repository.
              "-c", "credential.helper=", "-c", "core.askPass=", "-c", "core.sshCommand=",
              // What git prints in its plain form, whatever the configuration says: "a/" and "b/"
              // before the names of a patch (the prefix keys are read by newer gits), paths from
              // the top of the tree, renames found, untracked files listed, no colour, no
              // columns, no decoration, commit texts in UTF-8.
              "-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false", "-c", "diff.srcPrefix=a/", "-c",
              "diff.dstPrefix=b/", "-c", "diff.relative=false", "-c", "status.relativePaths=false", "-c",
              "diff.renames=true", "-c", "status.renames=true", "-c", "status.showUntrackedFiles=normal", "-c",
              "color.ui=false", "-c", "column.ui=never", "-c", "log.decorate=false", "-c",
              "i18n.logOutputEncoding=UTF-8"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.cwd = path;
  // No prompt for credentials, no external diff program or pager from the environment. No
  // transport at all: a read in a partial clone would otherwise fetch a missing object from the
  // remote, through whatever program the repository's remote settings name (an allowed list that
  // names no transport refuses every one).
  cmd.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ALLOW_PROTOCOL", ""}};
  cmd.env_unset = {"GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_CONFIG_PARAMETERS"};
  const auto& cfg = build_config();
  cmd.out_cap = cmd.err_cap = cfg.git_output_limit;
  cmd.stop_at_cap = true;
  cmd.timeout = cfg.git_timeout;
  return cmd;
}

// Runs git to its end; a run that did not end by itself is an error.
Result<proc::Output> run_to_end(const proc::Command& cmd) {
  const auto& cfg = build_config();
  auto run = proc::run(cmd);
  if (!run) return fail("Failed to run git: " + run.error());
  switch (run->ending) {
    case proc::Ending::Exited:
      return run;
    case proc::Ending::TimedOut:
      return fail("Failed to run git: timed out after " + std::to_string(cfg.git_timeout.count() / 1000) + " s");
    case proc::Ending::Cancelled:
      return fail("Failed to run git: the program is quitting");
    case proc::Ending::OutputCap:
      return fail("Failed to run git: output exceeds " + std::to_string(cfg.git_output_limit) + " bytes");
    case proc::Ending::ReadFailed:
      return fail("Failed to run git: " + run->failure);
  }
  return run;
}

}  // namespace

std::vector<std::string> filter_driver_names(std::string_view config_names) {
  // `git config -z --name-only` output: names ended by NUL, e.g. "filter.lfs.clean".
  std::vector<std::string> drivers;
  while (!config_names.empty()) {
    auto end = config_names.find('\0');
    std::string_view key = config_names.substr(0, end);
    config_names = end == std::string_view::npos ? std::string_view() : config_names.substr(end + 1);
    constexpr std::string_view kPrefix = "filter.";
    auto last_dot = key.rfind('.');
    if (!key.starts_with(kPrefix) || last_dot == std::string_view::npos || last_dot <= kPrefix.size()) continue;
    std::string name(key.substr(kPrefix.size(), last_dot - kPrefix.size()));
    if (std::find(drivers.begin(), drivers.end(), name) == drivers.end()) drivers.push_back(std::move(name));
  }
  return drivers;
}

GitRepository::GitRepository(std::string path) : path_(std::move(path)) {}

Result<std::string> GitRepository::run(const std::vector<std::string>& args) {
  if (auto s = check_exists(path_); !s) return std::move(s).take_error();
  if (!filters_off_) {
    // A repository's own configuration may name filter programs that status and diff would run.
    // Their names are read without running anything, and each is switched off for every call.
    ORLO_TRY(proc::Output found,
             run_to_end(git_command(path_, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."})));
    std::vector<std::pair<std::string, std::string>> env;
    if (found.exit_code == 0) {
      std::size_t n = 0;
      for (const std::string& name : filter_driver_names(found.out)) {
        for (auto [key, value] : {std::pair{"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}}) {
          // Passed through the environment: a driver name may hold "=", which `-c` would split at.
          env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n), "filter." + name + "." + key);
          env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n), value);
          ++n;
        }
      }
      if (n) env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
    }
    filters_off_ = std::move(env);
  }
  proc::Command cmd = git_command(path_, args);
  cmd.env_set.insert(cmd.env_set.end(), filters_off_->begin(), filters_off_->end());
  ORLO_TRY(proc::Output run, run_to_end(cmd));
  if (run.exit_code != 0) return fail(utf8::lossy(run.err));
  if (utf8::valid(run.out)) return std::move(run.out);
  return utf8::lossy(run.out);
}

Result<std::string> run_git(const std::string& path, const std::vector<std::string>& args) {
  return GitRepository(path).run(args);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::vector<GitCommit> parse_log(std::string_view out) {
  // Five fields a commit; an incomplete last one is left out.
  auto fields = split_fields(out);
  std::vector<GitCommit> commits;
  for (std::size_t i = 0; i + 5 <= fields.size(); i += 5)
    commits.push_back({std::string(fields[i]), std::string(fields[i + 1]), std::string(fields[i + 2]),
                       std::string(fields[i + 3]), std::string(fields[i + 4])});
  return commits;
}

namespace {

// The first two characters of a status entry (whole UTF-8 characters), and the rest from the
// fourth character on.
std::pair<std::string_view, std::string_view> status_code_and_path(std::string_view entry) {
  std::size_t pos = 0;
  std::size_t ends[3] = {entry.size(), entry.size(), entry.size()};
  for (int i = 0; i < 3 && pos < entry.size(); ++i) {
    pos += utf8::next(entry, pos).length;
    ends[i] = pos;
  }
  return {entry.substr(0, ends[1]), entry.substr(ends[2])};
}

std::string status_word(std::string_view code) {
  code = trim_ascii_space(code);
  if (code == "??") return "untracked";
  if (code == "AM") return "added";
  if (code == "A") return "added";
  if (code == "D") return "deleted";
  if (code == "R") return "renamed";
  return "modified";
}

}  // namespace

std::vector<GitFileStatus> parse_status(std::string_view out) {
  auto fields = split_fields(out);
  std::vector<GitFileStatus> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    auto [code, path] = status_code_and_path(fields[i]);
    std::string shown(path);
    // A rename or copy names its source in the next field; shown as "source -> path".
    if (code.size() == 2 && code.find_first_of("RC") != std::string_view::npos && i + 1 < fields.size())
      shown = std::string(fields[++i]) + " -> " + shown;
    entries.push_back({std::move(shown), status_word(code)});
  }
  return entries;
}

std::vector<GitDiff> parse_diff(std::string_view out) {
  // The `--numstat -z` part: "added\tdeleted\tpath", or for a rename or copy "added\tdeleted\t"
  // followed by the source and the target as fields of their own; an empty field ends it.
  std::vector<std::string> names;
  std::size_t pos = 0;
  auto next_field = [&]() -> std::optional<std::string_view> {
    std::size_t end = out.find('\0', pos);
    if (end == std::string_view::npos) return std::nullopt;
    auto field = out.substr(pos, end - pos);
    pos = end + 1;
    return field;
  };
  while (auto field = next_field()) {
    if (field->empty()) break;
    auto tab = field->find('\t');
    tab = tab == std::string_view::npos ? tab : field->find('\t', tab + 1);
    if (tab == std::string_view::npos) break;
    std::string_view name = field->substr(tab + 1);
    if (name.empty()) {
      next_field();  // the source
      name = next_field().value_or("");
    }
    names.emplace_back(name);
  }

  // The patch: one section a file from its "diff --git" line on, in the order of the names. A
  // file whose type changed comes as a removal and an addition under the same header line.
  std::vector<GitDiff> files;
  GitDiff cur;
  std::string_view header;
  std::size_t next_name = 0;
  auto flush = [&] {
    if (!cur.file.empty()) files.push_back(std::move(cur));
    cur = GitDiff{};
  };
  for (auto line : split_lines(out.substr(std::min(pos, out.size())))) {
    if (line.starts_with("diff --git")) {
      std::string name = line == header ? cur.file : next_name < names.size() ? names[next_name++] : "";
      flush();
      cur.file = std::move(name);
      header = line;
    } else if (line.starts_with("+") && !line.starts_with("+++")) {
      ++cur.additions;
    } else if (line.starts_with("-") && !line.starts_with("---")) {
      ++cur.deletions;
    }
    cur.patch.append(line);
    cur.patch.push_back('\n');
  }
  flush();
  return files;
}

std::vector<std::string> parse_branches(std::string_view out) {
  // Each name is followed by a NUL and a line feed.
  std::vector<std::string> names;
  for (auto field : split_fields(out)) {
    if (field.starts_with('\n')) field.remove_prefix(1);
    if (!field.empty()) names.emplace_back(field);
  }
  return names;
}

Result<std::vector<GitCommit>> git_log(const std::string& path, std::uint64_t count) {
  // Fields and commits end with a NUL, which none of them can hold.
  ORLO_TRY(std::string out, run_git(path, {"log", "-z", "-" + std::to_string(count), "--no-show-signature",
                                           "--format=%H%x00%h%x00%an%x00%aI%x00%s"}));
  return parse_log(out);
}

Result<std::vector<GitDiff>> git_diff(const std::string& path, const std::optional<std::string>& commit_hash) {
  // A submodule shows as its recorded commit only: its own changes would be read by a git run
  // under the submodule's configuration, which may name programs. The names come from the
  // NUL-separated counts before the patch, where git writes them as they are.
  std::vector<std::string> args;
  if (commit_hash) {
    const std::string& h = *commit_hash;
    bool hex = !h.empty() && h.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) return fail("Invalid commit hash: only hexadecimal digits are accepted");
    // The patch of `git diff h~1..h` (same options, same format), and for a commit without a
    // parent the patch against the empty tree (`--root`, whatever log.showRoot says).
    args = {"show",          "--format=",     "--numstat",         "-z",        "--patch",
            "--root",        "--diff-merges=first-parent",         "--no-ext-diff",
            "--no-textconv", "--submodule=short",                  "--no-color"};
    args.insert(args.end(), {h + "^{commit}", "--"});
  } else {
    // An unmerged path is left out (`-0`, `--diff-filter=u`): git would print its combined
    // diff before everything else, without a "diff --git" header.
    args = {"diff",          "--numstat",         "-z",
            "--patch",       "-0",                "--diff-filter=u",
            "--no-ext-diff", "--no-textconv",     "--submodule=short",
            "--ignore-submodules=dirty",          "--no-color"};
  }
  ORLO_TRY(std::string out, run_git(path, args));
  return parse_diff(out);
}

Result<std::vector<GitFileStatus>> git_status(GitRepository& repo) {
  // A submodule shows when its recorded commit changed, not for changes inside it (see git_diff).
  ORLO_TRY(std::string out, repo.run({"status", "--porcelain=v1", "-z", "--ignore-submodules=dirty"}));
  return parse_status(out);
}

Result<std::vector<GitFileStatus>> git_status(const std::string& path) {
  GitRepository repo(path);
  return git_status(repo);
}

Result<std::vector<std::string>> git_branches(const std::string& path) {
  ORLO_TRY(std::string out, run_git(path, {"for-each-ref", "--format=%(refname:short)%00", "refs/heads/"}));
  return parse_branches(out);
}

nlohmann::ordered_json to_json(const GitCommit& c) {
  return {{"hash", c.hash}, {"short_hash", c.short_hash}, {"author", c.author}, {"date", c.date}, {"message", c.message}};
}
nlohmann::ordered_json to_json(const GitFileStatus& s) { return {{"path", s.path}, {"status", s.status}}; }
nlohmann::ordered_json to_json(const GitDiff& d) {
  return {{"file", d.file}, {"additions", d.additions}, {"deletions", d.deletions}, {"patch", d.patch}};
}

}  // namespace orlo::workspace
