#pragma once
// Files as large as a build's executable (hundreds of megabytes under the sanitizers), handled a
// piece at a time: a test's memory does not grow with the size of the build under test.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::testing {

inline constexpr std::size_t kFilePiece = 1 << 20;

// Reads `from` a piece at a time and puts `with` (as long as `what`) in place of each `what`
// whose offset `where` accepts (every one when `where` is empty; a false answer skips that
// one); the result goes to `to` unless it is empty. Answers how many were replaced, or -1 when
// a file cannot be read or written. `where` may also just note offsets.
inline long replace_in_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            const std::string& what, const std::string& with,
                            const std::function<bool(std::uint64_t)>& where = {}) {
  if (what.empty() || with.size() != what.size()) return -1;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out;
  if (!to.empty()) out.open(to, std::ios::binary | std::ios::trunc);
  if (!in || (!to.empty() && !out)) return -1;
  long replaced = 0;
  std::string window;      // what is not yet written: a tail a match may start in, and a new piece
  std::uint64_t base = 0;  // the file offset of window[0]
  std::vector<char> piece(kFilePiece);
  for (bool more = true; more;) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    more = got == piece.size();
    window.append(piece.data(), got);
    for (auto at = window.find(what); at != std::string::npos; at = window.find(what, at + what.size())) {
      if (where && !where(base + at)) continue;
      window.replace(at, what.size(), with);
      ++replaced;
    }
    // Kept: the bytes a match could still start in once the next piece is there.
    const std::size_t keep = more ? std::min(window.size(), what.size() - 1) : 0;
    const std::size_t done = window.size() - keep;
    if (!to.empty()) out.write(window.data(), static_cast<std::streamsize>(done));
    window.erase(0, done);
    base += done;
  }
  if (in.bad() || (!to.empty() && !out.flush())) return -1;
  return replaced;
}

// The offset of the first `what` in `file`, or -1.
inline std::int64_t find_in_file(const std::filesystem::path& file, const std::string& what) {
  std::int64_t first = -1;
  replace_in_file(file, {}, what, what, [&](std::uint64_t at) {
    if (first < 0) first = static_cast<std::int64_t>(at);
    return false;
  });
  return first;
}

// Whether `file` holds all of `part`'s bytes from `offset` on.
inline bool holds_at(const std::filesystem::path& file, std::uint64_t offset, const std::filesystem::path& part) {
  std::ifstream a(file, std::ios::binary), b(part, std::ios::binary);
  if (!a || !b || !a.seekg(static_cast<std::streamoff>(offset))) return false;
  std::vector<char> x(kFilePiece), y(kFilePiece);
  for (;;) {
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    const auto n = b.gcount();
    if (n == 0) return !b.bad();
    if (!a.read(x.data(), n) || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
  }
}

// Whether two files hold the same bytes.
inline bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1, ec2;
  const auto size = std::filesystem::file_size(a, ec1);
  return !ec1 && size == std::filesystem::file_size(b, ec2) && !ec2 && holds_at(a, 0, b);
}

// The first `n` bytes of `file` (fewer when it is shorter).
inline std::string head_of(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The bytes of `file`, handed to `write` a piece at a time until it answers false (as a test
// server's streamed answer takes them).
inline void stream_file(const std::filesystem::path& file, const std::function<bool(std::string_view)>& write) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> piece(kFilePiece);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0 || !write(std::string_view(piece.data(), n))) return;
  }
}

}  // namespace orlo::testing
