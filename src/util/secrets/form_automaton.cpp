#include "util/secrets/form_automaton.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "util/secrets/form_syntax.hpp"

namespace orlo::secrets::automaton {

namespace {

using syntax::Bytes;
using syntax::Check;
using syntax::is_word;
using syntax::kUnbounded;
using syntax::Node;

// The tree as a nondeterministic automaton: states that read a byte of a class, that check a
// place (\b, ^), that branch, or that end a match.
struct State {
  enum class Kind : std::uint8_t { kBytes, kCheck, kSplit, kMatch } kind;
  Check check = Check::kBoundary;
  std::uint32_t bytes = 0;  // kBytes: index into the classes of bytes
  std::uint32_t out = 0, out1 = 0;
};

constexpr std::size_t kMaxNfaStates = 1 << 15;

class Nfa {
 public:
  bool ok = true;
  std::vector<State> states;
  std::vector<Bytes> sets;

  std::uint32_t add(State s) {
    if (states.size() >= kMaxNfaStates) ok = false;
    states.push_back(s);
    return static_cast<std::uint32_t>(states.size() - 1);
  }

  // The states of `n` that lead on to `next`; returns where they begin.
  std::uint32_t compile(const Node& n, std::uint32_t next) {
    if (!ok) return next;
    switch (n.kind) {
      case Node::Kind::kBytes: {
        auto it = std::find(sets.begin(), sets.end(), n.bytes);
        const auto index = static_cast<std::uint32_t>(it - sets.begin());
        if (it == sets.end()) sets.push_back(n.bytes);
        return add({.kind = State::Kind::kBytes, .bytes = index, .out = next});
      }
      case Node::Kind::kCheck: return add({.kind = State::Kind::kCheck, .check = n.check, .out = next});
      case Node::Kind::kSequence:
        for (auto it = n.parts.rbegin(); it != n.parts.rend(); ++it) next = compile(*it, next);
        return next;
      case Node::Kind::kBranches: {
        std::uint32_t start = compile(n.parts.back(), next);
        for (std::size_t k = n.parts.size() - 1; k-- > 0;) {
          const std::uint32_t branch = compile(n.parts[k], next);
          start = add({.kind = State::Kind::kSplit, .out = branch, .out1 = start});
        }
        return start;
      }
      case Node::Kind::kRepeat: {
        const Node& part = n.parts[0];
        std::uint32_t start = next;
        if (n.max == kUnbounded) {
          // A loop: the part again, or on.
          const std::uint32_t loop = add({.kind = State::Kind::kSplit, .out1 = next});
          states[loop].out = compile(part, loop);
          start = loop;
        } else {
          // Each optional copy may be the last.
          for (std::size_t k = n.min; k < n.max && ok; ++k) {
            const std::uint32_t copy = compile(part, start);
            start = add({.kind = State::Kind::kSplit, .out = copy, .out1 = next});
          }
        }
        for (std::size_t k = 0; k < n.min && ok; ++k) start = compile(part, start);
        return start;
      }
    }
    return next;
  }
};

}  // namespace

// The subset construction, with the checks of a place made once its next byte is known: a state
// of the automaton is a set of the other's states that read a byte, check a place or end a match,
// with what the byte before was (of a word or not, or none: the text's start) where the set
// holds a check.
class Builder {
 public:
  Builder(Nfa& nfa, std::uint32_t start, std::size_t max_states) : nfa_(nfa), start_(start), max_states_(max_states) {}

  std::unique_ptr<Automaton> build() {
    auto a = std::unique_ptr<Automaton>(new Automaton());
    split_classes(*a);
    // State 0: the dead state.
    key_of({}, 0);
    for (int before = 0; before < 3; ++before) {
      std::vector<std::uint32_t> set;
      close(start_, set);
      a->start_[before] = key_of(std::move(set), static_cast<std::uint8_t>(before == 0   ? kAtStart
                                                                           : before == 1 ? 0
                                                                                         : kAfterWord));
    }
    a->next_.clear();
    for (std::size_t s = 0; s < sets_.size(); ++s) {
      if (sets_.size() > max_states_) return nullptr;
      const std::vector<std::uint32_t> set = sets_[s];  // sets_ grows while this runs
      const std::uint8_t flags = flags_[s];
      for (std::size_t c = 0; c < a->classes_; ++c) {
        const unsigned byte = representative_[c];
        const std::vector<std::uint32_t> here = checked(set, flags, static_cast<int>(byte));
        std::vector<std::uint32_t> after;
        bool accept = false;
        for (std::uint32_t q : here) {
          const State& st = nfa_.states[q];
          if (st.kind == State::Kind::kMatch) accept = true;
          if (st.kind == State::Kind::kBytes && nfa_.sets[st.bytes][byte]) close(st.out, after);
        }
        const std::uint32_t next = key_of(std::move(after), is_word(byte) ? kAfterWord : 0);
        a->next_.push_back(next | (accept ? Automaton::kAccept : 0));
      }
      bool at_end = false;
      for (std::uint32_t q : checked(set, flags, -1)) at_end = at_end || nfa_.states[q].kind == State::Kind::kMatch;
      a->at_end_.push_back(at_end ? 1 : 0);
    }
    if (sets_.size() > max_states_) return nullptr;
    // States by where their row begins: a step is then one lookup and no multiplication.
    for (std::uint32_t& e : a->next_)
      e = (e & Automaton::kAccept) | (e & ~Automaton::kAccept) * static_cast<std::uint32_t>(a->classes_);
    for (std::uint32_t& s : a->start_) s *= static_cast<std::uint32_t>(a->classes_);
    return a;
  }

 private:
  static constexpr std::uint8_t kAtStart = 1, kAfterWord = 2;

  // Bytes that every class of the automaton treats alike (and \b too) share a class.
  void split_classes(Automaton& a) {
    std::map<std::vector<bool>, std::uint8_t> ids;
    for (unsigned b = 0; b < 256; ++b) {
      std::vector<bool> sig{is_word(b)};
      for (const Bytes& s : nfa_.sets) sig.push_back(s[b]);
      auto [it, added] = ids.emplace(std::move(sig), static_cast<std::uint8_t>(ids.size()));
      if (added) representative_.push_back(b);
      a.class_of_[b] = it->second;
    }
    a.classes_ = ids.size();
  }

  // `q` and the states it leads to without reading a byte, up to those that check a place.
  void close(std::uint32_t q, std::vector<std::uint32_t>& out) const {
    std::vector<std::uint32_t> stack{q};
    while (!stack.empty()) {
      const std::uint32_t s = stack.back();
      stack.pop_back();
      if (std::find(out.begin(), out.end(), s) != out.end()) continue;
      const State& st = nfa_.states[s];
      if (st.kind == State::Kind::kSplit) {
        out.push_back(s);  // kept only to be seen once; dropped by key_of
        stack.push_back(st.out1);
        stack.push_back(st.out);
        continue;
      }
      out.push_back(s);
    }
  }

  // `set` with the checks that hold before `byte` (-1: the text's end) followed.
  std::vector<std::uint32_t> checked(const std::vector<std::uint32_t>& set, std::uint8_t flags, int byte) const {
    std::vector<std::uint32_t> out = set;
    const bool before_word = flags & kAfterWord, at_start = flags & kAtStart;
    const bool next_word = byte >= 0 && is_word(static_cast<unsigned>(byte));
    for (std::size_t k = 0; k < out.size(); ++k) {
      const State& st = nfa_.states[out[k]];
      if (st.kind != State::Kind::kCheck) continue;
      bool holds = false;
      switch (st.check) {
        case Check::kBoundary: holds = before_word != next_word; break;
        case Check::kNotBoundary: holds = before_word == next_word; break;
        case Check::kTextStart: holds = at_start; break;
        case Check::kTextEnd: holds = byte < 0; break;
      }
      if (!holds) continue;
      std::vector<std::uint32_t> more;
      close(st.out, more);
      for (std::uint32_t m : more)
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
  }

  // The automaton's state for a set: the states that read, check or match, in order; what came
  // before counts only where there is a check to make.
  std::uint32_t key_of(std::vector<std::uint32_t> set, std::uint8_t flags) {
    std::erase_if(set, [&](std::uint32_t q) { return nfa_.states[q].kind == State::Kind::kSplit; });
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (std::none_of(set.begin(), set.end(),
                     [&](std::uint32_t q) { return nfa_.states[q].kind == State::Kind::kCheck; }))
      flags = 0;
    if (set.empty()) flags = 0;
    auto [it, added] = ids_.emplace(std::make_pair(set, flags), static_cast<std::uint32_t>(sets_.size()));
    if (added) {
      sets_.push_back(std::move(set));
      flags_.push_back(flags);
    }
    return it->second;
  }

  Nfa& nfa_;
  std::uint32_t start_;
  std::size_t max_states_;
  std::vector<unsigned> representative_;  // [class]: a byte of it
  std::map<std::pair<std::vector<std::uint32_t>, std::uint8_t>, std::uint32_t> ids_;
  std::vector<std::vector<std::uint32_t>> sets_;
  std::vector<std::uint8_t> flags_;
};

std::unique_ptr<Automaton> Automaton::build(std::string_view pattern, std::size_t max_states) {
  const auto tree = syntax::read(pattern);
  return tree ? build(*tree, max_states) : nullptr;
}

std::unique_ptr<Automaton> Automaton::build(const syntax::Node& tree, std::size_t max_states) {
  Nfa nfa;
  const std::uint32_t match = nfa.add({.kind = State::Kind::kMatch});
  const std::uint32_t start = nfa.compile(tree, match);
  if (!nfa.ok) return nullptr;
  return Builder(nfa, start, max_states).build();
}

Automaton::Try Automaton::longest(std::string_view text, std::size_t at, std::size_t to) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::uint32_t* next = next_.data();
  std::uint32_t s = start_[at == 0 ? 0 : is_word(t[at - 1]) ? 2 : 1];
  std::size_t end = kNoMatch;
  for (std::size_t p = at; p < to; ++p) {
    const std::uint32_t e = next[s + class_of_[t[p]]];
    if (e & kAccept) end = p;
    s = e & ~kAccept;
    if (s == 0) return {end, p - at + 1, false};
  }
  const bool accept = to < text.size() ? (next[s + class_of_[t[to]]] & kAccept) != 0 : at_end_[s / classes_] != 0;
  if (accept) end = to;
  return {end, to - at + (to < text.size() ? 1 : 0), s != 0};
}

Automaton::Try Automaton::longest(std::string_view text, std::size_t at, std::size_t to, const Automaton& lead,
                                  std::size_t& lead_end) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::uint32_t* next = next_.data();
  const std::uint32_t* lead_next = lead.next_.data();
  const int before = at == 0 ? 0 : is_word(t[at - 1]) ? 2 : 1;
  std::uint32_t s = start_[before], l = lead.start_[before];
  std::size_t end = kNoMatch, lead_last = kNoMatch;
  lead_end = kNoMatch;
  for (std::size_t p = at; p < to; ++p) {
    // The lead's dead state leads to itself and accepts nothing: it is stepped on without a test.
    const std::uint32_t le = lead_next[l + lead.class_of_[t[p]]];
    if (le & kAccept) lead_last = p;
    l = le & ~kAccept;
    const std::uint32_t e = next[s + class_of_[t[p]]];
    if (e & kAccept) end = p, lead_end = lead_last;
    s = e & ~kAccept;
    if (s == 0) return {end, p - at + 1, false};
  }
  const bool lead_accepts =
      to < text.size() ? (lead_next[l + lead.class_of_[t[to]]] & kAccept) != 0 : lead.at_end_[l / lead.classes_] != 0;
  if (lead_accepts) lead_last = to;
  const bool accept = to < text.size() ? (next[s + class_of_[t[to]]] & kAccept) != 0 : at_end_[s / classes_] != 0;
  if (accept) end = to, lead_end = lead_last;
  return {end, to - at + (to < text.size() ? 1 : 0), s != 0};
}

}  // namespace orlo::secrets::automaton
