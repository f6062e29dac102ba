#include "util/secrets/telemetry_scrub.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "util/secrets/key_blocks.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/secrets/name_values.hpp"
#include "util/secrets/scan_text.hpp"
#include "util/secrets/secret_forms.hpp"
#include "util/secrets/stack_start.hpp"
#include "util/utf8.hpp"

namespace orlo::secrets {

namespace {

using scan::begins_like_a_stack;
using scan::is_digit;
using scan::is_literal;
using scan::private_key_spans;
using scan::stack_at;

// Cuts what follows "failed (NNN …): " or "refused the request (NNN …)", the body (or the
// service's message and the body as details) that error texts of refused requests quote;
// `joint` is what goes between the kept text and kBodyRemoved.
std::string_view without_body(std::string_view text, bool& cut, std::string_view& joint) {
  joint = {};
  // A text cut before (the log output's line, queued again) keeps its cut as it is.
  if (text.ends_with(kBodyRemoved)) {
    cut = true;
    return text.substr(0, text.size() - kBodyRemoved.size());
  }
  static constexpr std::string_view kMarks[] = {"failed (", "refused the request ("};
  // The earliest cut of either mark: what the text quotes after it goes whole.
  std::size_t keep = std::string_view::npos;
  std::string_view keep_joint;
  for (const std::string_view mark : kMarks) {
    std::size_t close = 0;  // the first ')' at or after the last place looked from
    for (std::size_t at = text.find(mark); at != std::string_view::npos && at < keep; at = text.find(mark, at + 1)) {
      std::size_t p = at + mark.size();
      if (text.size() - p < 3 || !is_digit(text[p]) || !is_digit(text[p + 1]) || !is_digit(text[p + 2])) continue;
      // Each ')' is searched for once, so that many marks before one far ')' stay linear.
      if (close < p) close = text.find(')', p);
      if (close == std::string_view::npos) break;
      const bool quoted = text.substr(close, 3) == "): ";
      // The details of an error text (util/http.hpp's with_details) begin " (details: ".
      const bool detailed = !quoted && text.substr(close + 1, 11) == " (details: ";
      if (!quoted && !detailed) continue;
      if (const std::size_t end = quoted ? close + 3 : close + 1; end < keep) {
        keep = end;
        keep_joint = quoted ? std::string_view() : std::string_view(": ");
      }
      break;
    }
  }
  if (keep != std::string_view::npos) {
    cut = true;
    joint = keep_joint;
    return text.substr(0, keep);
  }
  cut = false;
  return text;
}

// Whether a match of the bearer rule took code for its token: a lone "Bearer" followed by a
// stack ("Bearer\nTypeError: …") or a call ("Bearer getToken()").
bool is_code_after_bearer(std::string_view text, const FormMatch& m) {
  static const std::size_t bearer = [] {
    const auto forms = secret_forms();
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (forms[i].name == "Bearer token") return i;
    return forms.size();
  }();
  if (m.form != bearer) return false;
  if (m.secret_end < text.size() && text[m.secret_end] == '(') return true;
  return stack_at(text, m.secret_begin);
}

// `text` with the secret of every match of the forms replaced by kRedacted; secrets that overlap
// or touch become one.
std::string without_forms(std::string_view text) {
  // The matches a window at a time: a text of secrets end to end never holds them all at once.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  bool first = true;
  for_each_secret_form(text, [&](std::span<const FormMatch> matches) {
    for (const auto& m : matches) {
      if (is_code_after_bearer(text, m)) continue;
      if (!spans.empty() && m.secret_begin <= spans.back().second)
        spans.back().second = std::max(spans.back().second, m.secret_end);
      else
        spans.emplace_back(m.secret_begin, m.secret_end);
    }
    // The first window's matches tell how many the text may hold: room for them is made once.
    if (first) spans.reserve(spans.size() * (text.size() / kFormWindow + 1));
    first = false;
  });
  return mask_spans(text, spans);
}

}  // namespace

std::string scrub_telemetry_text(std::string_view input) {
  bool cut = false;
  std::string_view joint;
  // The secrets the program holds go first, whatever their form, before a rule could cut one;
  // then the forms of the table, then what names say (a secret's name, then its value).
  const std::string masked = mask_known_secrets(input);
  std::string out =
      scan::without_named_values(without_forms(scan::without_private_keys(without_body(masked, cut, joint))));
  if (cut) out.append(joint).append(kBodyRemoved);
  return out;
}

std::pair<std::string, std::string> redact_across(std::string_view head, std::string_view tail) {
  const std::string joined = std::string(head) + std::string(tail);
  const std::size_t meet = head.size();
  std::vector<std::pair<std::size_t, std::size_t>> across;  // stretches of `joined` to redact
  for (const auto& [begin, end] : known_secret_spans(joined))
    if (begin < meet && end > meet) across.emplace_back(begin, end);
  // A form or a name's value across the meeting point: neither side alone would match it, whatever
  // side its secret is on. A stack is never part of a value: where the tail begins as one does, a
  // value that ends the message ends there ("api_key: None", then "at f (…)").
  // A value that the message holds whole ("api_key: None") takes nothing of what follows.
  if (!begins_like_a_stack(tail)) {
    for (const auto& m : find_secret_forms(joined))
      if (m.begin < meet && m.end > meet && !is_code_after_bearer(joined, m))
        across.emplace_back(m.secret_begin, m.secret_end);
    for (const auto& [begin, end] : private_key_spans(joined))
      if (begin < meet && end > meet) across.emplace_back(begin, end);
    std::vector<scan::Redaction> redactions;
    (void)scan::without_named_values(joined, &redactions);
    for (const auto& r : redactions)
      if (r.match < meet && r.end > meet && !(r.begin < meet && is_literal(joined.substr(r.begin, meet - r.begin))))
        across.emplace_back(r.begin, r.end);
  }
  if (across.empty()) return {std::string(head), std::string(tail)};
  std::sort(across.begin(), across.end());
  // Each side with its share of the stretches replaced; overlapping shares become one.
  auto redacted = [&](std::size_t from, std::size_t to) {
    std::string out;
    std::size_t copied = from;
    for (auto [begin, end] : across) {
      begin = std::clamp(begin, from, to);
      end = std::clamp(end, from, to);
      if (end <= copied) continue;
      if (begin > copied) out.append(joined, copied, begin - copied);
      out.append(kRedacted);
      copied = end;
    }
    out.append(joined, copied, to - copied);
    return out;
  };
  return {redacted(0, meet), redacted(meet, joined.size())};
}

std::string scrubbed_prefix(std::string_view text, std::size_t limit) {
  std::string out = utf8::prefix(scrub_telemetry_text(text), limit);
  // Kept, the mark would tell the second scrub that its whole text was cut before.
  if (out.ends_with(kBodyRemoved)) out.resize(out.size() - kBodyRemoved.size());
  return out;
}

}  // namespace orlo::secrets
