#pragma once
// A deterministic automaton of one pattern of RE2, built ahead from the pattern's tree
// (util/secrets/form_syntax.hpp): a try of the pattern at a place of a text then costs a table
// lookup a byte, and tells exactly what RE2's anchored, longest match there would (its end, or
// that there is none) and how far it read. A pattern without a tree, or whose automaton would be
// too big, has none.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "util/secrets/form_syntax.hpp"

namespace orlo::secrets::automaton {

inline constexpr std::size_t kNoMatch = std::numeric_limits<std::size_t>::max();

class Automaton {
 public:
  // nullptr when its automaton would have more than `max_states` states.
  static std::unique_ptr<Automaton> build(const syntax::Node& tree, std::size_t max_states = 2048);
  // The same from the pattern's text; nullptr too when it has no tree.
  static std::unique_ptr<Automaton> build(std::string_view pattern, std::size_t max_states = 2048);

  // What a try from `at` found, reading no further than `to` but for the byte at `to`, which
  // tells whether a match may end there (\b, $): RE2's Match(text, at, to, ANCHOR_START) with
  // the longest match, whose \b and ^ see the bytes around [at, to) too.
  struct Try {
    std::size_t end;    // where the longest match ends; kNoMatch: there is none
    std::size_t reach;  // how many bytes from `at` the try read
    bool open;          // it read to `to` with a longer match still possible past it
  };
  Try longest(std::string_view text, std::size_t at, std::size_t to) const;
  // The same, with `lead` run alongside (two lookups a byte that do not wait on each other):
  // `lead_end` receives where the longest match of `lead` from `at` that ends by the match's end
  // ends, as lead.longest(text, at, end) would tell (kNoMatch: there is none, or no match).
  Try longest(std::string_view text, std::size_t at, std::size_t to, const Automaton& lead,
              std::size_t& lead_end) const;

  std::size_t states() const { return at_end_.size(); }

 private:
  Automaton() = default;
  friend class Builder;

  static constexpr std::uint32_t kAccept = 1u << 31;  // in a transition: a match ends before its byte
  std::size_t classes_ = 0;
  std::uint8_t class_of_[256] = {};
  // [state + class]: the next state, and kAccept when a match ends before the byte. A state is
  // where its row begins (its number times classes_); state 0 is the dead state, from which
  // nothing matches.
  std::vector<std::uint32_t> next_;
  std::vector<std::uint8_t> at_end_;  // [state]: a match ends at the text's end
  // The state a try begins in: at the text's start, after a byte that is not of a word, after
  // one that is.
  std::uint32_t start_[3] = {};
};

}  // namespace orlo::secrets::automaton
