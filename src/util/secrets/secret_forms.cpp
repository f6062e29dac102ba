#include "util/secrets/secret_forms.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/secrets/form_automaton.hpp"
#include "util/secrets/form_pattern.hpp"
#include "util/secrets/form_syntax.hpp"

namespace orlo::secrets {

namespace {

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // any byte is a character: no text is refused
  o.set_longest_match(true);
  o.set_log_errors(false);
  o.set_max_mem(256 << 20);  // room for the automaton of all rules: it never falls back to a slower search
  return o;
}

std::string whole_pattern(const SecretForm& f) {
  return "(?:" + std::string(f.lead) + ")(?:" + std::string(f.secret) + ")" + RE2::QuoteMeta(f.tail);
}

using automaton::Automaton;
using pattern::Anchor;
using pattern::at_boundary;
using pattern::Bytes;
using pattern::holds;
using pattern::kFold;
using pattern::Lit;

// Every rule, and where each may match. One pass over a window of the text finds the strings of
// all rules' anchors; each rule is then tried where its strings say a match may begin, the first
// try that matches being the match a search from there would find. A try is a run of the rule's
// automaton, a table lookup a byte, which tells where the match ends or that none begins there.
// A rule found once in a long text so costs a try, and a text holding every form a try of each
// where it stands, not a search of each through the text. A rule whose tries fail after reading
// far, or that would be tried in too many places, or that has no anchor or automaton, is searched
// for instead, through the rest of the window (where few rules were found, only if a set of all
// rules finds it there). The windows overlap by more than any rule needs to match (a match that
// runs on is taken whole from where it begins). Matches of different rules may overlap (a key in
// a URL's user info and the URL's password); a match costs a try, with its lead's automaton run
// alongside to find where the secret begins (or a search, then a run of the lead's), and a
// search to take it whole when it reaches the window's end.
class Rules {
 public:
  static constexpr std::size_t kWindow = kFormWindow;
  static constexpr std::size_t kOverlap = kFormWindowOverlap;

  Rules() : set_(options(), RE2::UNANCHORED), slot_of_(kKeys, 0) {
    for (const auto& f : forms_) {
      const std::string one = whole_pattern(f);
      // Each pattern is read once: its anchor and its automaton come from that one tree.
      const auto tree = syntax::read(one);
      const auto lead_tree = f.lead.empty() ? std::nullopt : syntax::read(f.lead);
      rules_.push_back({std::make_unique<RE2>(one, options()),
                        f.lead.empty() ? nullptr : std::make_unique<RE2>(f.lead, options()),
                        tree ? pattern::anchor_of(*tree) : Anchor{}, tree ? Automaton::build(*tree) : nullptr,
                        lead_tree ? Automaton::build(*lead_tree) : nullptr});
      // Without an automaton (the tests build every rule's), a rule is searched for instead.
      if (!tried_by_place(rules_.size() - 1)) unanchored_.push_back(rules_.size() - 1);
      // A rule the engine refused (the tests compile every one) is left out of the set, so that
      // the set's numbers still name the others.
      if (set_.Add(one, nullptr) >= 0) in_set_.push_back(rules_.size() - 1);
    }
    compiled_ = set_.Compile();
    index_anchors();
  }
  Rules(const Rules&) = delete;  // the index points into the rules
  Rules& operator=(const Rules&) = delete;

  // The matches of `text` into `out`. `window_done(upto)`, after each window: those whose
  // secrets begin before `upto` are all there (kUnbounded: the text's last window).
  void find(std::string_view text, std::vector<FormMatch>& out,
            const std::function<void(std::size_t)>& window_done) const {
    Search s{text, out, {}, {}, {}};
    std::vector<std::size_t> tried;
    for (std::size_t from = 0; from < text.size(); from += kWindow) {
      const std::size_t to = std::min(text.size(), from + kWindow + kOverlap);
      tried.clear();
      for (std::size_t r : unanchored_) s.pending.emplace_back(r, from);
      find_starts(s, from, to, tried);
      for (std::size_t r : tried) try_starts(s, r, from, to);
      search_pending(s, from, to, tried.size());
      // Later windows find matches that begin in them, and no secret begins before its match.
      window_done(to == text.size() ? pattern::kUnbounded : from + kWindow);
      if (to == text.size()) break;
    }
  }

 private:
  struct Rule {
    std::unique_ptr<RE2> whole, lead;
    Anchor anchor;
    // The rule's automaton, and its lead's, which tells where the secret of a match begins.
    std::unique_ptr<Automaton> automaton, lead_automaton;
  };

  // Where a match's lead ends is not known yet (kNoMatch: it has none).
  static constexpr std::size_t kLeadUnknown = automaton::kNoMatch - 1;

  // Whether `rule` is tried where its anchor's strings stand; else it is searched for.
  bool tried_by_place(std::size_t rule) const {
    const Rule& r = rules_[rule];
    return !r.anchor.strings.empty() && r.automaton && (!r.lead || r.lead_automaton);
  }

  // What is known of a rule in the window at hand.
  struct Tries {
    std::size_t window = 0;  // the window (its start, plus one) that the rest is of
    std::size_t budget = 0;  // what the places ruled out and the tries that fail may still read
    bool given_up = false;   // the rule is searched for through the window instead
    // Where to try it, and where the match there ends, and its lead, when the glance told it.
    struct Start {
      std::size_t at, end = automaton::kNoMatch, lead_end = kLeadUnknown;
      auto operator<=>(const Start&) const = default;
    };
    std::vector<Start> starts;
  };

  // One text's search.
  struct Search {
    std::string_view text;
    std::vector<FormMatch>& out;
    // Each rule's matches are known up to here, and its tries; made when a first rule is found
    // (a text where none is costs no more).
    std::vector<std::size_t> known;
    std::vector<Tries> tries;
    // The rules to search for through the window, if the set finds them there, and from where.
    std::vector<std::pair<std::size_t, std::size_t>> pending;
  };

  void begin_rules(Search& s) const {
    if (!s.known.empty()) return;
    s.known.assign(rules_.size(), 0);
    s.tries.resize(rules_.size());
  }

  // The two bytes an anchor's string begins with, in lower case: a key of the index.
  static constexpr std::size_t kKeys = 1 << 16;
  // A rule to be tried in more places than this in one window is searched for through it instead.
  static constexpr std::size_t kMaxStarts = kWindow / 4;
  // What the places of a rule ruled out and its tries that fail may read in one window before it
  // is searched for through the rest of it instead: a window costs no more than a search; a try
  // costs this much besides.
  static constexpr std::size_t kFailureBudget = kWindow + kOverlap;
  static constexpr std::size_t kTryCost = 64;
  // How far what follows a place is read when the place is found, and what that costs besides.
  static constexpr std::size_t kGlance = 32;
  static constexpr std::size_t kPlaceCost = 16;
  // A window where more rules than this were found is one where many match.
  static constexpr std::size_t kFewRules = 16;

  // A string of an anchor, with its first four bytes (in lower case when folded) to tell most
  // places that do not hold it at once.
  struct Entry {
    const Lit* lit;
    const Anchor* anchor;
    std::uint32_t rule;
    std::uint32_t head, mask;
    bool folded, longer;  // the string's letters in any case; it has more than four bytes
  };

  static std::uint32_t word_at(const unsigned char* t, std::size_t at, std::size_t size, bool folded) {
    std::uint32_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (!folded && size - at >= 4) {
        std::memcpy(&w, t + at, 4);
        return w;
      }
    }
    for (std::size_t i = 0; i < 4 && at + i < size; ++i)
      w |= std::uint32_t{folded ? kFold[t[at + i]] : t[at + i]} << (8 * i);
    return w;
  }

  void index_anchors() {
    std::vector<std::vector<Entry>> keyed(kKeys);
    for (std::size_t r = 0; r < rules_.size(); ++r) {
      if (!tried_by_place(r)) continue;
      const auto& strings = rules_[r].anchor.strings;
      for (std::size_t l = 0; l < strings.size(); ++l) {
        const std::string& s = strings[l].s;
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        Entry e{
            &strings[l],       &rules_[r].anchor, static_cast<std::uint32_t>(r), word_at(bytes, 0, s.size(), false), 0,
            strings[l].folded, s.size() > 4};
        for (std::size_t i = 0; i < 4 && i < s.size(); ++i) e.mask |= std::uint32_t{0xff} << (8 * i);
        const std::size_t k0 = std::size_t{kFold[bytes[0]]} << 8;
        if (s.size() >= 2) {
          keyed[k0 | kFold[bytes[1]]].push_back(e);
        } else {
          for (std::size_t b = 0; b < 256; ++b) keyed[k0 | b].push_back(e);
        }
      }
    }
    for (std::size_t k = 0; k < kKeys; ++k) {
      if (keyed[k].empty()) continue;
      keys_[k >> 6] |= std::uint64_t{1} << (k & 63);
      Slot slot{static_cast<std::uint32_t>(entries_.size()), 0, {}};
      for (const Entry& e : keyed[k]) {
        const std::string& str = e.lit->s;
        if (str.size() < 3) {
          slot.third.set();
        } else {
          slot.third.set(kFold[static_cast<unsigned char>(str[2])]);
        }
        entries_.push_back(e);
      }
      slot.end = static_cast<std::uint32_t>(entries_.size());
      slot_of_[k] = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(slot);
    }
  }

  // Where rules may match in [from, to): one pass over it for the strings of all anchors.
  // `tried` receives the rules found, each once.
  void find_starts(Search& s, std::size_t from, std::size_t to, std::vector<std::size_t>& tried) const {
    const std::string_view text = s.text;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t p = from; p < to; ++p) {
      const std::size_t key = std::size_t{kFold[t[p]]} << 8 | (p + 1 < text.size() ? kFold[t[p + 1]] : 0);
      if (!(keys_[key >> 6] >> (key & 63) & 1)) continue;
      const Slot& slot = slots_[slot_of_[key]];
      if (!slot.third[p + 2 < text.size() ? kFold[t[p + 2]] : 0]) continue;
      const std::uint32_t raw = word_at(t, p, text.size(), false);
      std::uint32_t folded = 0;
      bool folded_read = false;
      for (std::uint32_t e = slot.begin; e < slot.end; ++e) {
        const Entry& entry = entries_[e];
        if (entry.folded && !folded_read) {
          folded = word_at(t, p, text.size(), true);
          folded_read = true;
        }
        if (((entry.folded ? folded : raw) & entry.mask) != entry.head || (entry.longer && !holds(text, p, *entry.lit)))
          continue;
        // Searched for through the window instead, or known past it (a long match before).
        begin_rules(s);
        const Tries& tries = s.tries[entry.rule];
        if ((tries.window == from + 1 && tries.given_up) || s.known[entry.rule] >= to) continue;
        const Anchor& a = *entry.anchor;
        if (a.back) {
          // Back over the run to the first byte that may begin the match.
          std::size_t q = p;
          while (q > from && a.run[t[q - 1]]) --q;
          if (q > from && a.first[t[q - 1]]) --q;
          for (; q + a.lo <= p; ++q)
            if (a.first[t[q]] && (!a.boundary || at_boundary(text, q))) {
              consider(s, entry.rule, q, from, to, tried);
              break;
            }
        } else {
          for (std::size_t d = a.lo; d <= a.hi && d <= p - from; ++d)
            if (a.begins[t[p - d]] && (!a.boundary || at_boundary(text, p - d)))
              consider(s, entry.rule, p - d, from, to, tried);
        }
      }
    }
    // The text's start, for the rules that may match there without a string (a line of .pgpass):
    // glanced at first, so that a text where no rule is found costs no more.
    if (from == 0)
      for (std::size_t r = 0; r < rules_.size(); ++r) {
        if (!rules_[r].anchor.text_start || !tried_by_place(r)) continue;
        const Automaton::Try t = rules_[r].automaton->longest(text, 0, std::min(to, kGlance));
        if (t.end != automaton::kNoMatch || t.open) consider(s, r, 0, from, to, tried);
      }
  }

  // A place of the window [from, to) where `rule` may match: kept to be tried unless what follows
  // rules a match out. What the places ruled out read counts against the rule's budget for the
  // window; past it, or past too many places, the rule is searched for through the window instead.
  void consider(Search& s, std::size_t rule, std::size_t at, std::size_t from, std::size_t to,
                std::vector<std::size_t>& tried) const {
    begin_rules(s);
    Tries& tries = s.tries[rule];
    if (tries.window != from + 1) {
      tries.window = from + 1;
      tries.budget = kFailureBudget;
      tries.given_up = false;
      tries.starts.clear();
      tried.push_back(rule);
    }
    if (tries.given_up || at < s.known[rule]) return;
    if (tries.starts.size() >= kMaxStarts) return give_up(s, rule, at);
    // A glance at what follows: read further, it would be read again from every place inside a
    // long match found before them. Where the automaton tells within it whether a match begins
    // here and where it ends, the place costs no try later.
    const std::size_t glance_end = std::min(to, at + kGlance);
    std::size_t lead_end = kLeadUnknown;
    const Automaton::Try t = run(rules_[rule], s.text, at, glance_end, lead_end);
    if (t.open && glance_end < to) {
      tries.starts.push_back({at});
    } else if (t.end != automaton::kNoMatch) {
      tries.starts.push_back({at, t.end, lead_end});
    } else if (t.reach + kPlaceCost < tries.budget) {
      tries.budget -= t.reach + kPlaceCost;
    } else {
      give_up(s, rule, at);
    }
  }

  // A try of `r` at `at`, reading up to `to`, with its lead alongside where it has one: `lead_end`
  // is then where the lead of the match ends.
  static Automaton::Try run(const Rule& r, std::string_view text, std::size_t at, std::size_t to,
                            std::size_t& lead_end) {
    if (!r.lead_automaton) return r.automaton->longest(text, at, to);
    return r.automaton->longest(text, at, to, *r.lead_automaton, lead_end);
  }

  // `rule` is searched for through the rest of the window instead of tried, from the first of its
  // places that `at` or a place left to try holds.
  static void give_up(Search& s, std::size_t rule, std::size_t at) {
    Tries& tries = s.tries[rule];
    tries.given_up = true;
    // The places before `at` that are not left to try were told to hold no match.
    for (const auto& start : tries.starts) at = std::min(at, start.at);
    tries.starts.clear();
    s.pending.emplace_back(rule, at);
  }

  // Tries `rule` at each of its places in the window [from, to) in turn, past what is known of
  // it: the first that matches is its next match, as a search from there would find. A try that
  // fails leaves nothing to search again but where the next window may see more of the text.
  void try_starts(Search& s, std::size_t rule, std::size_t from, std::size_t to) const {
    const Rule& r = rules_[rule];
    const Anchor& a = r.anchor;
    Tries& tries = s.tries[rule];
    auto& starts = tries.starts;
    if (tries.given_up) return;
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    const std::size_t next_from = from + kWindow;
    const auto* t = reinterpret_cast<const unsigned char*>(s.text.data());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (auto [at, told_end, lead_end] : starts) {
      if (at < s.known[rule]) {
        if (!a.back) continue;
        // A match of the rule ended inside the run: the run's next byte that may begin a match,
        // which then ends where one from the run's start would.
        std::size_t end = at + 1;
        while (end < to && a.run[t[end]]) ++end;
        at = s.known[rule];
        while (at + a.lo <= end && !(a.first[t[at]] && (!a.boundary || at_boundary(s.text, at)))) ++at;
        if (at + a.lo > end) continue;
        told_end = automaton::kNoMatch;
      }
      if (told_end != automaton::kNoMatch) {
        take(s, rule, at, told_end, to, lead_end);
        continue;
      }
      // A try reads no further than what the rule may still read in the window.
      const std::size_t stop = tries.budget >= to - at ? to : at + tries.budget;
      lead_end = kLeadUnknown;
      const Automaton::Try tried = run(r, s.text, at, stop, lead_end);
      if (tried.end != automaton::kNoMatch && (!tried.open || stop == to)) {
        take(s, rule, at, tried.end, to, lead_end);
        continue;
      }
      const std::size_t cost = tried.reach + kTryCost;
      if ((tried.open && stop < to) || cost > tries.budget) {
        s.pending.emplace_back(rule, at);
        break;
      }
      tries.budget -= cost;
      if (at < next_from) s.known[rule] = at + 1;
    }
    starts.clear();
  }

  // The rules without an anchor, and those tried in too many places or whose tries read too
  // far, searched for through the window if the set finds them there. The set is run only then,
  // and only where few rules were found (`found_rules`): where many match its automaton is slow,
  // some 40 ns a byte, and each rule is searched for instead.
  void search_pending(Search& s, std::size_t from, std::size_t to, std::size_t found_rules) const {
    if (s.pending.empty()) return;
    begin_rules(s);
    // Where the first is searched for from: no rule is left to search before it.
    std::size_t first = to;
    for (const auto& [r, pos] : s.pending) first = std::min(first, std::max(from, pos));
    std::vector<int> present;
    RE2::Set::ErrorInfo info{};
    std::vector<char> found(rules_.size(), 0);
    if (found_rules > kFewRules) {
      std::fill(found.begin(), found.end(), 1);
    } else if (compiled_ && set_.Match(re2::StringPiece(s.text.data() + first, to - first), &present, &info)) {
      for (int r : present) found[in_set_[static_cast<std::size_t>(r)]] = 1;
    } else if (!compiled_ || info.kind != RE2::Set::kNoError) {
      // The set cannot say (it did not compile, or its automaton ran out of memory): every rule
      // is searched for rather than none.
      std::fill(found.begin(), found.end(), 1);
    }
    for (const auto& [r, pos] : s.pending)
      if (found[r]) search(s, r, pos, to);
    s.pending.clear();
  }

  // The matches of `rule` that begin in [pos, to), searched for.
  void search(Search& s, std::size_t rule, std::size_t pos, std::size_t to) const {
    const re2::StringPiece whole(s.text.data(), s.text.size());
    pos = std::max(pos, s.known[rule]);
    while (pos < to) {
      re2::StringPiece m;
      if (!rules_[rule].whole->Match(whole, pos, to, RE2::UNANCHORED, &m, 1)) break;
      const std::size_t begin = static_cast<std::size_t>(m.data() - s.text.data());
      take(s, rule, begin, begin + m.size(), to);
      pos = s.known[rule];
    }
  }

  // The match of `rule` at [begin, end), found in a window that ends at `to`; `lead_end`, when
  // known, is where its lead ends.
  void take(Search& s, std::size_t rule, std::size_t begin, std::size_t end, std::size_t to,
            std::size_t lead_end = kLeadUnknown) const {
    const Rule& r = rules_[rule];
    const SecretForm& f = forms_[rule];
    const re2::StringPiece whole(s.text.data(), s.text.size());
    re2::StringPiece m;
    // Cut at the window's end: the whole match from where it begins.
    if (end == to && to < s.text.size() && r.whole->Match(whole, begin, s.text.size(), RE2::ANCHOR_START, &m, 1)) {
      end = begin + m.size();
      lead_end = kLeadUnknown;
    }
    s.known[rule] = end > begin ? end : begin + 1;
    // The secret begins where the longest match of the lead from the match's start ends.
    std::size_t secret_begin = begin;
    if (r.lead && lead_end != kLeadUnknown) {
      if (lead_end != automaton::kNoMatch) secret_begin = lead_end;
    } else if (r.lead_automaton) {
      if (const Automaton::Try t = r.lead_automaton->longest(s.text, begin, end); t.end != automaton::kNoMatch)
        secret_begin = t.end;
    } else if (r.lead && r.lead->Match(whole, begin, end, RE2::ANCHOR_START, &m, 1)) {
      secret_begin = begin + m.size();
    }
    const std::size_t secret_end = end - f.tail.size();
    // A secret too short to tell from a word is left.
    if (secret_end <= secret_begin || secret_end - secret_begin < f.shortest) return;
    s.out.push_back({begin, secret_begin, secret_end, end, rule});
  }

  const std::span<const SecretForm> forms_ = secret_forms();
  std::vector<Rule> rules_;
  std::vector<std::size_t> unanchored_;  // the rules without an anchor or an automaton
  RE2::Set set_;
  std::vector<std::size_t> in_set_;  // the set's number → the rule
  bool compiled_ = false;
  // The anchors' strings by their first two bytes: a bit of keys_ for each key that has any, and
  // its slot, with the strings' third bytes (in lower case).
  struct Slot {
    std::uint32_t begin, end;  // in entries_
    Bytes third;
  };
  std::array<std::uint64_t, kKeys / 64> keys_{};
  std::vector<std::uint32_t> slot_of_;
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

const Rules& rules() {
  static const Rules r;
  return r;
}

}  // namespace

namespace {

bool by_secret(const FormMatch& a, const FormMatch& b) { return a.secret_begin < b.secret_begin; }

}  // namespace

std::vector<FormMatch> find_secret_forms(std::string_view text) {
  std::vector<FormMatch> out;
  for_each_secret_form(
      text, [&](std::span<const FormMatch> matches) { out.insert(out.end(), matches.begin(), matches.end()); });
  return out;
}

void for_each_secret_form(std::string_view text, const std::function<void(std::span<const FormMatch>)>& take) {
  std::vector<FormMatch> out;
  rules().find(text, out, [&](std::size_t upto) {
    if (!std::is_sorted(out.begin(), out.end(), by_secret)) std::sort(out.begin(), out.end(), by_secret);
    const auto found =
        std::partition_point(out.begin(), out.end(), [&](const FormMatch& m) { return m.secret_begin < upto; });
    take(std::span<const FormMatch>(out.data(), static_cast<std::size_t>(found - out.begin())));
    out.erase(out.begin(), found);
  });
}

}  // namespace orlo::secrets
