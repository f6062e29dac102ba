#include "mcp/command_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "dispatch/args.hpp"
#include "util/fd.hpp"
#include "util/json_describe.hpp"
#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 29> kBlockedCommands = {
    "bash",  "sh",   "zsh",    "fish",    "csh",  "ksh",    "dash",  "rm",   "rmdir", "del",
    "curl",  "wget", "python", "python3", "ruby", "perl",   "sudo",  "su",   "doas",  "chmod",
    "chown", "dd",   "mkfs",   "nc",      "ncat", "netcat", "socat", "eval", "exec"};

// The most commands one line is followed into (wrappers, scripts, env -S strings, find's
// commands); past it the line is refused.
constexpr int kMostJudged = 64;

// Where execvp looks when PATH is not set (glibc's confstr(_CS_PATH)).
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";
// Where the blocked programs are looked for besides PATH, to know a copy of one.
constexpr std::array<std::string_view, 6> kSystemDirs = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                         "/usr/bin",        "/sbin",          "/bin"};

// Cyrillic and Greek letters that read as Latin ones, after case folding. Not every confusable
// of Unicode: the look-alikes a pasted or mistyped name carries in practice.
constexpr std::array<std::pair<char32_t, char>, 30> kLookAlikes = {{
    {U'а', 'a'}, {U'в', 'b'}, {U'е', 'e'}, {U'ё', 'e'}, {U'һ', 'h'}, {U'і', 'i'}, {U'ї', 'i'}, {U'ј', 'j'},
    {U'к', 'k'}, {U'ӏ', 'l'}, {U'м', 'm'}, {U'о', 'o'}, {U'р', 'p'}, {U'ԛ', 'q'}, {U'с', 'c'}, {U'ѕ', 's'},
    {U'т', 't'}, {U'у', 'y'}, {U'х', 'x'}, {U'ԁ', 'd'}, {U'ԝ', 'w'}, {U'α', 'a'}, {U'ε', 'e'}, {U'ι', 'i'},
    {U'κ', 'k'}, {U'ν', 'v'}, {U'ο', 'o'}, {U'ρ', 'p'}, {U'υ', 'u'}, {U'χ', 'x'},
}};

// A file name as it is compared: decoded leniently, compatibility forms and case folded, and
// the look-alike letters above read as their Latin letters.
std::string plain_name(std::string_view name) {
  const std::string folded = unicode::fold_compatibility(utf8::lossy(name));
  std::string out;
  for (std::size_t at = 0; at < folded.size();) {
    const utf8::Sequence seq = utf8::next(folded, at);
    const auto hit = std::find_if(kLookAlikes.begin(), kLookAlikes.end(),
                                  [&](const auto& p) { return p.first == seq.code_point; });
    if (hit != kLookAlikes.end())
      out += hit->second;
    else
      out.append(folded, at, seq.length);
    at += seq.length;
  }
  return out;
}

bool listed(std::string_view name) {
  return std::find(kBlockedCommands.begin(), kBlockedCommands.end(), name) != kBlockedCommands.end();
}

// The listed program a file name stands for: the name itself, or with its version taken off
// (python3.11 is python3, perl5.36.0 is perl), or with its look-alike letters read as Latin.
std::optional<std::pair<std::string, std::string>> listed_as(std::string_view file_name) {
  std::string exact = unicode::to_lower(utf8::lossy(file_name));
  std::string name = plain_name(file_name);
  const bool look_alike = name != exact;
  auto found = [&](std::string n, std::string_view how) -> std::optional<std::pair<std::string, std::string>> {
    if (!listed(n)) return std::nullopt;
    return std::pair{std::move(n), std::string(look_alike ? "a look-alike name" : how)};
  };
  if (auto f = found(name, "")) return f;
  // ".11" groups, then the digits before them.
  std::string n = name;
  while (true) {
    const std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot + 1 == n.size() ||
        n.find_first_not_of("0123456789", dot + 1) != std::string::npos)
      break;
    n.erase(dot);
  }
  if (n != name)
    if (auto f = found(n, "a version of it")) return f;
  const std::size_t digits = n.find_last_not_of("0123456789.");
  if (digits != std::string::npos && digits + 1 < n.size())
    if (auto f = found(n.substr(0, digits + 1), "a version of it")) return f;
  return std::nullopt;
}

std::string file_name(const std::string& word) { return fs::path(word).filename().string(); }

std::vector<std::string> path_dirs(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t colon = path.find(':', at);
    std::string dir(path.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    out.push_back(dir.empty() ? "." : dir);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return out;
}

// Where a program is looked up and what a relative path is read against.
struct Context {
  std::string path;
  fs::path cwd;
  std::map<std::string, std::string> env;  // what the child's environment adds to ours
};

std::string env_value(const Context& ctx, const std::string& name) {
  if (auto it = ctx.env.find(name); it != ctx.env.end()) return it->second;
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool is_executable_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The file execvp would run for `word`: a name with a "/" as it is, else the first executable
// regular file of that name on the search path.
std::optional<fs::path> find_program(const std::string& word, const Context& ctx) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string::npos) {
    fs::path p = fs::path(word).is_absolute() ? fs::path(word) : ctx.cwd / word;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
    return std::nullopt;
  }
  for (const auto& dir : path_dirs(ctx.path)) {
    fs::path p = fs::path(dir).is_absolute() ? fs::path(dir) / word : ctx.cwd / dir / word;
    if (is_executable_file(p)) return p;
  }
  return std::nullopt;
}

// The file names met following the links at `p`'s end, in order, and the file reached.
std::pair<std::vector<std::string>, fs::path> follow_links(fs::path p) {
  std::vector<std::string> names;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
    names.push_back(p.filename().string());
  }
  return {names, p};
}

struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  fs::path path;
  std::string listed;
};

std::optional<FileId> file_id(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, p, ""};
}

// The blocked programs installed here, each file once: found on the search path or in the
// system's folders, through their links, and kept when the file reached carries a listed name
// itself (/usr/bin/python3 → python3.11). A multi-call program (sh → busybox) is left out: it
// acts by the name it is started as, which is judged on its own.
std::vector<FileId> installed_blocked(const Context& ctx) {
  std::vector<std::string> dirs = path_dirs(ctx.path);
  dirs.insert(dirs.end(), kSystemDirs.begin(), kSystemDirs.end());
  std::vector<FileId> out;
  for (const auto name : kBlockedCommands) {
    for (const auto& dir : dirs) {
      if (!fs::path(dir).is_absolute()) continue;
      const fs::path p = fs::path(dir) / std::string(name);
      auto [names, reached] = follow_links(p);
      auto id = file_id(reached);
      if (!id || !listed_as(reached.filename().string())) continue;
      const bool known = std::any_of(out.begin(), out.end(),
                                     [&](const FileId& f) { return f.dev == id->dev && f.ino == id->ino; });
      if (known) continue;
      std::error_code ec;
      id->path = fs::weakly_canonical(reached, ec);
      if (ec) id->path = reached;
      id->listed = std::string(name);
      out.push_back(std::move(*id));
    }
  }
  return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::array<char, 65536> ba{}, bb{};
  while (true) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
    if (fa.gcount() == 0 || !fa || !fb) return fa.eof() && fb.eof();
  }
}

// A script's first line read as the kernel reads it: the interpreter, and the rest of the line
// as one argument when there is a rest.
std::optional<std::vector<std::string>> shebang(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[256];
  const ssize_t n = ::read(fd.fd, buf, sizeof buf);
  if (n < 2 || buf[0] != '#' || buf[1] != '!') return std::nullopt;
  std::string_view line(buf + 2, static_cast<std::size_t>(n) - 2);
  line = line.substr(0, line.find('\n'));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && (blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
  std::vector<std::string> words{std::string(line.substr(0, end))};
  std::string_view rest = line.substr(end);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty()) words.emplace_back(rest);
  return words;
}

// ----- The wrappers: programs that run their operand -----

enum class Takes { Nothing, Value, Optional };

struct Option {
  std::string_view name;  // one letter, or a long name
  Takes takes;
};

// An option met on the command line: its letter or full long name, and its value.
struct Seen {
  std::string name;
  std::optional<std::string> value;
  std::size_t next;  // the index of the word after it
};

struct Options {
  std::vector<Seen> seen;
  std::size_t operands;  // the index of the first operand
  bool failed = false;   // a value missing: the program refuses to run
};

// GNU getopt_long as these programs call it ("+": options end at the first operand): clustered
// letters, a letter's value attached or in the next word, long names abbreviated to a unique
// start, "--name=value", and "--". An unknown option is taken as one without value.
Options read_options(const std::vector<std::string>& words, std::size_t from, const std::vector<Option>& known) {
  Options out{{}, words.size()};
  std::size_t i = from;
  auto find = [&](std::string_view name) -> const Option* {
    for (const auto& o : known)
      if (o.name == name) return &o;
    return nullptr;
  };
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      out.operands = i + 1;
      return out;
    }
    if (w.size() < 2 || w[0] != '-') {
      out.operands = i;
      return out;
    }
    if (w[1] == '-') {
      const std::size_t eq = w.find('=');
      const std::string given = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Option* match = find(given);
      if (match == nullptr || match->name.size() == 1) {
        match = nullptr;
        int starts = 0;
        for (const auto& o : known)
          if (o.name.size() > 1 && o.name.starts_with(given)) match = (++starts == 1) ? &o : nullptr;
      }
      const std::string name = match ? std::string(match->name) : given;
      const Takes takes = match ? match->takes : Takes::Nothing;
      if (eq != std::string::npos) {
        out.seen.push_back({name, w.substr(eq + 1), i + 1});
        ++i;
      } else if (takes == Takes::Value) {
        if (i + 1 >= words.size()) {
          out.failed = true;
          return out;
        }
        out.seen.push_back({name, words[i + 1], i + 2});
        i += 2;
      } else {
        out.seen.push_back({name, std::nullopt, i + 1});
        ++i;
      }
      continue;
    }
    std::size_t next = i + 1;
    for (std::size_t k = 1; k < w.size(); ++k) {
      const std::string letter(1, w[k]);
      const Option* o = find(letter);
      const Takes takes = o ? o->takes : Takes::Nothing;
      if (takes == Takes::Nothing) {
        out.seen.push_back({letter, std::nullopt, next});
        continue;
      }
      std::optional<std::string> value;
      if (k + 1 < w.size()) {
        value = w.substr(k + 1);
      } else if (takes == Takes::Value) {
        if (next >= words.size()) {
          out.failed = true;
          return out;
        }
        value = words[next++];
      }
      out.seen.push_back({letter, value, next});
      break;
    }
    i = next;
  }
  return out;
}

bool has(const Options& o, std::initializer_list<std::string_view> names) {
  return std::any_of(o.seen.begin(), o.seen.end(), [&](const Seen& s) {
    return std::find(names.begin(), names.end(), s.name) != names.end();
  });
}

// env -S's string split as env splits it: blanks separate words; single quotes keep all but
// \\ and \'; double quotes keep blanks and read escapes; \_ is a blank inside double quotes and
// a separator outside; ${NAME} is the variable's value; # starts a comment at a word's start;
// \c ends the string. Nothing when env would refuse the string.
std::optional<std::vector<std::string>> split_string(std::string_view s, const Context& ctx) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false, sq = false, dq = false;
  auto end_word = [&] {
    if (in_word) out.push_back(word);
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (sq) {
      if (c == '\'') {
        sq = false;
      } else if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '\'')) {
        word += s[++i];
      } else {
        word += c;
      }
      continue;
    }
    switch (c) {
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        if (dq) word += c;
        else end_word();
        break;
      case '\'':
        if (dq) {
          word += c;
        } else {
          sq = true;
          in_word = true;
        }
        break;
      case '"':
        dq = !dq;
        in_word = true;
        break;
      case '#':
        if (!dq && !in_word) {
          end_word();
          return sq || dq ? std::nullopt : std::optional(out);
        }
        word += c;
        in_word = true;
        break;
      case '\\': {
        if (i + 1 >= s.size()) return std::nullopt;
        const char e = s[++i];
        in_word = true;
        switch (e) {
          case '"': case '#': case '$': case '\'': case '\\': word += e; break;
          case '_':
            if (dq) word += ' ';
            else end_word();
            break;
          case 'c':
            if (dq) return std::nullopt;
            end_word();
            return out;
          case 'f': word += '\f'; break;
          case 'n': word += '\n'; break;
          case 'r': word += '\r'; break;
          case 't': word += '\t'; break;
          case 'v': word += '\v'; break;
          default: return std::nullopt;
        }
        break;
      }
      case '$': {
        if (i + 1 >= s.size() || s[i + 1] != '{') return std::nullopt;
        const std::size_t close = s.find('}', i + 2);
        if (close == std::string_view::npos) return std::nullopt;
        word += env_value(ctx, std::string(s.substr(i + 2, close - i - 2)));
        in_word = true;
        i = close;
        break;
      }
      default:
        word += c;
        in_word = true;
    }
  }
  if (sq || dq) return std::nullopt;
  end_word();
  return out;
}

// A command line to judge, in the context it starts in.
struct Pending {
  std::vector<std::string> words;
  Context ctx;
  std::string via;  // "the interpreter of …" for what a script's first line runs
};

std::vector<std::string> tail(const std::vector<std::string>& words, std::size_t from) {
  if (from >= words.size()) return {};
  return {words.begin() + static_cast<std::ptrdiff_t>(from), words.end()};
}

// The shell a program starts when given none (nsenter, unshare, flock -c).
std::string user_shell(const Context& ctx) {
  const std::string shell = env_value(ctx, "SHELL");
  return shell.empty() ? "/bin/sh" : shell;
}

const std::vector<Option> kEnvOptions = {
    {"i", Takes::Nothing}, {"0", Takes::Nothing}, {"v", Takes::Nothing}, {"u", Takes::Value},
    {"C", Takes::Value}, {"S", Takes::Value}, {"a", Takes::Value}, {"ignore-environment", Takes::Nothing},
    {"null", Takes::Nothing}, {"unset", Takes::Value}, {"chdir", Takes::Value}, {"split-string", Takes::Value},
    {"argv0", Takes::Value}, {"block-signal", Takes::Optional}, {"default-signal", Takes::Optional},
    {"ignore-signal", Takes::Optional}, {"list-signal-handling", Takes::Nothing}, {"debug", Takes::Nothing},
    {"help", Takes::Nothing}, {"version", Takes::Nothing}};

// What env runs. A -S string's words take its place and env is judged again with them, so that
// each string counts against the bound of the whole check.
std::vector<Pending> run_by_env(const std::vector<std::string>& words, Context ctx) {
  const Options o = read_options(words, 1, kEnvOptions);
  if (o.failed) return {};
  const auto split = std::find_if(o.seen.begin(), o.seen.end(),
                                  [](const Seen& s) { return s.name == "S" || s.name == "split-string"; });
  if (split != o.seen.end()) {
    auto parts = split_string(split->value.value_or(""), ctx);
    if (!parts) return {};
    std::vector<std::string> next{words[0]};
    for (auto it = o.seen.begin(); it != split; ++it)
      if (it->name == "C" || it->name == "chdir") next.push_back("--chdir=" + it->value.value_or(""));
      else if (it->name == "u" || it->name == "unset") next.push_back("--unset=" + it->value.value_or(""));
      else if (it->name == "i" || it->name == "ignore-environment") next.push_back("-i");
    next.insert(next.end(), parts->begin(), parts->end());
    const std::vector<std::string> rest = tail(words, split->next);
    next.insert(next.end(), rest.begin(), rest.end());
    return {{std::move(next), ctx}};
  }
  for (const auto& s : o.seen) {
    if (s.name == "i" || s.name == "ignore-environment") ctx.path = std::string(kDefaultPath);
    if ((s.name == "u" || s.name == "unset") && s.value == "PATH") ctx.path = std::string(kDefaultPath);
    if (s.name == "C" || s.name == "chdir") ctx.cwd = ctx.cwd / s.value.value_or("");
  }
  std::size_t i = o.operands;
  if (i < words.size() && words[i] == "-") {
    ctx.path = std::string(kDefaultPath);
    ++i;
  }
  for (; i < words.size() && words[i].find('=') != std::string::npos; ++i) {
    const std::string& a = words[i];
    if (a.starts_with("PATH=")) ctx.path = a.substr(5);
  }
  if (i >= words.size()) return {};
  return {{tail(words, i), ctx}};
}

// A wrapper whose command follows its options and a fixed number of operands.
struct Simple {
  std::string_view name;
  std::vector<Option> options;
  std::size_t operands;
  std::vector<std::string_view> no_command;  // options with which it runs no command
};

const std::vector<Simple> kSimple = {
    {"timeout",
     {{"k", Takes::Value}, {"s", Takes::Value}, {"kill-after", Takes::Value}, {"signal", Takes::Value}},
     1,
     {}},
    {"nice", {{"n", Takes::Value}, {"adjustment", Takes::Value}}, 0, {}},
    {"nohup", {}, 0, {}},
    {"setsid", {}, 0, {}},
    {"stdbuf",
     {{"i", Takes::Value}, {"o", Takes::Value}, {"e", Takes::Value}, {"input", Takes::Value},
      {"output", Takes::Value}, {"error", Takes::Value}},
     0,
     {}},
    {"ionice",
     {{"c", Takes::Value}, {"n", Takes::Value}, {"p", Takes::Value}, {"P", Takes::Value}, {"u", Takes::Value},
      {"class", Takes::Value}, {"classdata", Takes::Value}, {"pid", Takes::Value}, {"pgid", Takes::Value},
      {"uid", Takes::Value}},
     0,
     {"p", "P", "u", "pid", "pgid", "uid"}},
    {"taskset", {}, 1, {"p", "pid"}},
    {"xargs",
     {{"a", Takes::Value}, {"E", Takes::Value}, {"e", Takes::Optional}, {"i", Takes::Optional},
      {"I", Takes::Value}, {"l", Takes::Optional}, {"L", Takes::Value}, {"n", Takes::Value},
      {"s", Takes::Value}, {"P", Takes::Value}, {"d", Takes::Value}, {"arg-file", Takes::Value},
      {"delimiter", Takes::Value}, {"eof", Takes::Optional}, {"replace", Takes::Optional},
      {"max-lines", Takes::Optional}, {"max-args", Takes::Value}, {"max-chars", Takes::Value},
      {"max-procs", Takes::Value}, {"process-slot-var", Takes::Value}},
     0,
     {}},
};

const std::vector<Option> kChrtOptions = {{"D", Takes::Value},
                                          {"P", Takes::Value},
                                          {"T", Takes::Value},
                                          {"sched-runtime", Takes::Value},
                                          {"sched-period", Takes::Value},
                                          {"sched-deadline", Takes::Value}};

const std::vector<Option> kFlockOptions = {{"w", Takes::Value},        {"E", Takes::Value},
                                           {"c", Takes::Value},        {"timeout", Takes::Value},
                                           {"wait", Takes::Value},     {"conflict-exit-code", Takes::Value},
                                           {"command", Takes::Value}};

// nsenter's and unshare's namespace options take a file only when attached.
const std::vector<Option> kNsenterOptions = {
    {"t", Takes::Value},        {"S", Takes::Value},      {"G", Takes::Value},      {"W", Takes::Value},
    {"m", Takes::Optional},     {"u", Takes::Optional},   {"i", Takes::Optional},   {"n", Takes::Optional},
    {"p", Takes::Optional},     {"C", Takes::Optional},   {"U", Takes::Optional},   {"T", Takes::Optional},
    {"r", Takes::Optional},     {"w", Takes::Optional},   {"target", Takes::Value}, {"setuid", Takes::Value},
    {"setgid", Takes::Value},   {"wdns", Takes::Value},   {"mount", Takes::Optional}, {"uts", Takes::Optional},
    {"ipc", Takes::Optional},   {"net", Takes::Optional}, {"pid", Takes::Optional}, {"cgroup", Takes::Optional},
    {"user", Takes::Optional},  {"time", Takes::Optional}, {"root", Takes::Optional}, {"wd", Takes::Optional}};

const std::vector<Option> kUnshareOptions = {
    {"l", Takes::Value},          {"R", Takes::Value},          {"w", Takes::Value},
    {"S", Takes::Value},          {"G", Takes::Value},          {"mount", Takes::Optional},
    {"uts", Takes::Optional},     {"ipc", Takes::Optional},     {"net", Takes::Optional},
    {"pid", Takes::Optional},     {"user", Takes::Optional},    {"cgroup", Takes::Optional},
    {"time", Takes::Optional},    {"kill-child", Takes::Optional}, {"mount-proc", Takes::Optional},
    {"map-user", Takes::Value},   {"map-users", Takes::Value},  {"map-group", Takes::Value},
    {"map-groups", Takes::Value}, {"propagation", Takes::Value}, {"setgroups", Takes::Value},
    {"setuid", Takes::Value},     {"setgid", Takes::Value},     {"root", Takes::Value},
    {"wd", Takes::Value},         {"monotonic", Takes::Value},  {"boottime", Takes::Value},
    {"load-interp", Takes::Value}};

bool is_number(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The commands the wrapper named `name` runs (several for find); nullopt when `name` is no
// wrapper.
std::optional<std::vector<Pending>> run_by(std::string_view name, const std::vector<std::string>& words,
                                           const Context& ctx) {
  if (name == "env") return run_by_env(words, ctx);
  for (const auto& w : kSimple) {
    if (w.name != name) continue;
    const Options o = read_options(words, 1, w.options);
    if (o.failed) return std::vector<Pending>{};
    for (const auto n : w.no_command)
      if (has(o, {n})) return std::vector<Pending>{};
    const std::size_t at = o.operands + w.operands;
    // xargs without a command runs echo.
    if (at >= words.size()) return std::vector<Pending>{};
    return std::vector<Pending>{{tail(words, at), ctx}};
  }
  if (name == "chrt") {
    const Options o = read_options(words, 1, kChrtOptions);
    if (o.failed || has(o, {"p", "pid", "m", "max"})) return std::vector<Pending>{};
    std::size_t at = o.operands;
    if (at < words.size() && is_number(words[at])) ++at;  // the priority, when given
    return std::vector<Pending>{{tail(words, at), ctx}};
  }
  if (name == "flock") {
    const Options o = read_options(words, 1, kFlockOptions);
    if (o.failed) return std::vector<Pending>{};
    for (const auto& s : o.seen)
      if (s.name == "c" || s.name == "command")
        return std::vector<Pending>{{{user_shell(ctx), "-c", s.value.value_or("")}, ctx}};
    const std::size_t at = o.operands + 1;  // the lock's file or folder
    if (at + 1 < words.size() && (words[at] == "-c" || words[at] == "--command"))
      return std::vector<Pending>{{{user_shell(ctx), "-c", words[at + 1]}, ctx}};
    return std::vector<Pending>{{tail(words, at), ctx}};
  }
  if (name == "nsenter" || name == "unshare") {
    const Options o = read_options(words, 1, name == "nsenter" ? kNsenterOptions : kUnshareOptions);
    if (o.failed) return std::vector<Pending>{};
    if (o.operands >= words.size()) return std::vector<Pending>{{{user_shell(ctx)}, ctx}};
    return std::vector<Pending>{{tail(words, o.operands), ctx}};
  }
  if (name == "find") {
    // Each -exec, -execdir, -ok and -okdir runs the words up to its ";" (or "{} +").
    std::vector<Pending> out;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
      std::size_t end = i + 1;
      while (end < words.size() && words[end] != ";" && !(words[end] == "+" && words[end - 1] == "{}")) ++end;
      out.push_back({{words.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      words.begin() + static_cast<std::ptrdiff_t>(end)},
                     ctx});
      i = end;
    }
    return out;
  }
  return std::nullopt;
}

bool is_wrapper(std::string_view name) {
  if (name == "env" || name == "chrt" || name == "flock" || name == "nsenter" || name == "unshare" ||
      name == "find")
    return true;
  return std::any_of(kSimple.begin(), kSimple.end(), [&](const Simple& w) { return w.name == name; });
}

}  // namespace

std::optional<BlockedProgram> blocked_program(const std::string& command, const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) {
  // The keeper starts the command with posix_spawnp in the child's environment (ours with the
  // configured one added): a PATH set there is where the first program is looked up, as is what
  // the wrappers start.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : std::string(kDefaultPath);
  if (auto it = env.find("PATH"); it != env.end()) path = it->second;
  std::error_code ec;
  Context first{std::move(path), fs::current_path(ec), env};
  std::deque<Pending> queue;
  std::vector<std::string> words{command};
  words.insert(words.end(), args.begin(), args.end());
  queue.push_back({std::move(words), first});
  std::optional<std::vector<FileId>> installed;  // read once, when a file is to be compared
  std::string via;
  const auto blocked = [&](std::string listed, const std::string& word, std::string how, bool direct) {
    if (how.empty()) how = via;
    const bool written = word == command || std::any_of(args.begin(), args.end(), [&](const std::string& a) {
                           return a.find(word) != std::string::npos;
                         });
    return BlockedProgram{std::move(listed), word, std::move(how), direct, written};
  };
  // A bound on wrappers inside wrappers, scripts run by scripts, env -S strings and find's
  // commands: no real command line starts this many.
  for (int judged = 0; judged < kMostJudged && !queue.empty(); ++judged) {
    Pending p = std::move(queue.front());
    queue.pop_front();
    if (p.words.empty()) continue;
    via = p.via;
    const std::string& word = p.words[0];
    if (auto l = listed_as(file_name(word)))
      return blocked(l->first, word, l->second, judged == 0);
    const Context& ctx = p.ctx;
    std::vector<std::string> names{file_name(word)};
    const auto found = find_program(word, ctx);
    if (found) {
      auto [linked, reached] = follow_links(*found);
      for (const auto& n : linked) {
        if (auto l = listed_as(n)) {
          std::error_code ec;
          const fs::path shown = fs::weakly_canonical(*found, ec);
          return blocked(l->first, word, "a link to " + (ec ? reached : shown).string(), judged == 0);
        }
        names.push_back(n);
      }
      if (auto id = file_id(reached)) {
        if (!installed) installed = installed_blocked(ctx);
        for (const auto& b : *installed) {
          const bool same_file = b.dev == id->dev && b.ino == id->ino;
          if (same_file || (b.size == id->size && same_bytes(reached, b.path)))
            return blocked(b.listed, word, (same_file ? "the same file as " : "a copy of ") + b.path.string(),
                           judged == 0);
        }
        if (auto interpreter = shebang(reached)) {
          interpreter->push_back(found->string());
          const std::vector<std::string> rest = tail(p.words, 1);
          interpreter->insert(interpreter->end(), rest.begin(), rest.end());
          queue.push_back({std::move(*interpreter), ctx, "the interpreter of " + found->string()});
          continue;
        }
      }
    }
    // A wrapper is known by the name it is started as or by a link's (a multi-call program acts
    // by the first, a link to env is env).
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      const std::string n = plain_name(*it);
      if (!is_wrapper(n)) continue;
      if (auto runs = run_by(n, p.words, ctx))
        for (auto& r : *runs) {
          r.via = p.via;
          queue.push_back(std::move(r));
        }
      break;
    }
  }
  // What is left unjudged may be anything: the line is refused rather than let through.
  if (!queue.empty()) return BlockedProgram{.too_involved = true};
  return std::nullopt;
}

std::string blocked_text(const std::string& command, const BlockedProgram& b) {
  if (b.too_involved) {
    const std::string most = std::to_string(kMostJudged);
    return "MCP server command '" + command + "' is too involved to be checked and is blocked for security reasons: " +
           "it starts more than " + most + " commands through wrappers, scripts and env -S strings, so what runs in " +
           "the end is not known (a guard against a mistaken entry, not a sandbox)";
  }
  const std::string limit =
      ": shells, interpreters and system tools are not started as tool servers (a guard against a mistaken "
      "entry, not a sandbox)";
  // What the word is, when its name alone does not say it ("python3.11" is python3).
  std::string is;
  if (!b.how.empty()) is = " (" + b.listed + ", " + b.how + ")";
  else if (unicode::to_lower(utf8::lossy(file_name(b.word))) != b.listed) is = " (" + b.listed + ")";
  if (b.direct) return "MCP server command '" + command + "'" + is + " is blocked for security reasons" + limit;
  if (!b.written) {
    const std::string how = b.how.empty() ? "" : " (" + b.how + ")";
    return "MCP server command '" + command + "' runs " + b.listed + how + ", which is blocked for security reasons" +
           limit;
  }
  return "MCP server command '" + command + "' runs '" + b.word + "'" + is + ", which is blocked for security reasons" +
         limit;
}

std::optional<std::string> shell_pattern_argument(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    const bool bad = a.find("$(") != std::string::npos || a.find('`') != std::string::npos ||
                     (a.find('|') != std::string::npos && a.find("sh") != std::string::npos);
    if (bad) return a;
  }
  return std::nullopt;
}

Status check_command_line(const std::string& command, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  if (auto b = blocked_program(command, args, env)) return fail(blocked_text(command, *b));
  if (auto a = shell_pattern_argument(args)) return fail("MCP server argument contains shell injection pattern: '" + *a + "'");
  return {};
}

Result<core::Answer> cmd_mcp_check_command(shell::Invocation& inv) {
  ORLO_TRY(auto command, core::arg<std::string>(inv, "command"));
  ORLO_TRY(auto args, core::arg<std::vector<std::string>>(inv, "args"));
  // The environment the server would be given, when the form has one: its PATH decides what runs.
  ORLO_TRY(auto vars, core::opt_arg<args::Object>(inv, "env"));
  std::map<std::string, std::string> env;
  if (vars)
    for (const auto& [name, value] : vars->value.items()) {
      if (!value.is_string())
        return args::detail::invalid_args(inv.command, "env",
                                          "invalid type: " + describe_json(value) + ", expected a string");
      env[name] = value.get<std::string>();
    }
  if (auto b = blocked_program(command, args, env)) {
    if (b->too_involved) return json{{"error", blocked_text(command, *b)}};
    return json{{"program", b->listed}, {"error", blocked_text(command, *b)}};
  }
  if (auto a = shell_pattern_argument(args))
    return json{{"argument", *a}, {"error", "MCP server argument contains shell injection pattern: '" + *a + "'"}};
  return json(nullptr);
}

}  // namespace orlo::mcp
