#include "local_llm/line_splitter.hpp"

#include "util/utf8.hpp"

namespace orlo::local_llm {

namespace {

// One line without its carriage return, as valid UTF-8; false when it is empty.
bool emit_line(std::string_view raw, const std::function<bool(std::string_view)>& on_line, bool& go_on) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.empty()) return false;
  if (utf8::valid(raw)) {
    go_on = on_line(raw);
  } else {
    std::string fixed = utf8::lossy(raw);
    go_on = on_line(fixed);
  }
  return true;
}

}  // namespace

bool LineSplitter::feed(std::string_view piece, const std::function<bool(std::string_view)>& on_line) {
  if (overflowed_) return false;
  pending_.append(piece);
  std::size_t start = 0;
  // Only the new bytes are searched: a long line arriving in many pieces is scanned once.
  for (std::size_t nl; (nl = pending_.find('\n', std::max(start, scanned_))) != std::string::npos;) {
    bool go_on = true;
    if (nl - start > max_line_) {
      overflowed_ = true;
      go_on = false;
    } else {
      emit_line(std::string_view(pending_).substr(start, nl - start), on_line, go_on);
    }
    start = nl + 1;
    scanned_ = 0;
    if (!go_on) {
      pending_.clear();  // the rest of this piece is ignored
      return false;
    }
  }
  pending_.erase(0, start);
  scanned_ = pending_.size();
  if (pending_.size() > max_line_) {
    overflowed_ = true;
    pending_.clear();
    scanned_ = 0;
    return false;
  }
  return true;
}

bool LineSplitter::finish(const std::function<bool(std::string_view)>& on_line) {
  if (overflowed_) return false;
  bool go_on = true;
  emit_line(pending_, on_line, go_on);
  pending_.clear();
  scanned_ = 0;
  return go_on;
}

std::string line_too_long(const LineSplitter& lines) {
  return "a line of the stream exceeds " + std::to_string(lines.max_line()) + " bytes";
}

}  // namespace orlo::local_llm
