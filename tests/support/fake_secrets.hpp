#pragma once
// Fake secrets made at run time from the examples of the forms table: random runs of each
// secret's length and alphabet, so that no real secret is ever in a fixture.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/secrets/secret_forms.hpp"

namespace orlo::testing {

// A form's example made concrete: the text, and the random runs that stand for its secret
// (`%`) and for what is kept (`#`).
struct Fake {
  std::string text;
  std::vector<std::string> secret, kept;
  bool known_classes = true;  // every class of the example is one of those below
};

inline std::string_view fake_alphabet(char cls) {
  switch (cls) {
    case 'a': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    case 'h': return "0123456789abcdef";
    case 'H': return "0123456789ABCDEF";
    case 'U': return "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    case 'l': return "abcdefghijklmnopqrstuvwxyz0123456789";
    case 'd': return "0123456789";
    case 'u': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    case 'b': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    case 'B': return "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    case 'w':
    case 'L': return "abcdefghijklmnopqrstuvwxyz";
    default: return "";
  }
}

inline Fake make_fake(std::string_view example, std::mt19937& rng) {
  Fake f;
  for (std::size_t i = 0; i < example.size();) {
    const char c = example[i];
    if ((c != '%' && c != '#') || i + 1 >= example.size() || example[i + 1] == c) {
      f.text += c;
      i += (c == '%' || c == '#') && i + 1 < example.size() && example[i + 1] == c ? 2 : 1;
      continue;
    }
    std::size_t j = i + 1, n = 0;
    while (j < example.size() && example[j] >= '0' && example[j] <= '9') n = n * 10 + (example[j++] - '0');
    const std::string_view chars = fake_alphabet(j < example.size() ? example[j] : '?');
    if (chars.empty()) f.known_classes = false;
    std::string run;
    if (j < example.size() && example[j] == 'w') {
      // That many words of three to eight letters, a blank between each two.
      for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) run += ' ';
        for (std::size_t letters = 3 + rng() % 6; letters > 0; --letters) run += chars[rng() % chars.size()];
      }
    } else {
      for (std::size_t k = 0; k < n && !chars.empty(); ++k) run += chars[rng() % chars.size()];
    }
    f.text += run;
    (c == '%' ? f.secret : f.kept).push_back(run);
    i = j + 1;
  }
  return f;
}

// Whether `out` still holds a piece of `run` long enough to tell (eight characters, or the run).
inline bool leaks(const std::string& out, const std::string& run) {
  const std::size_t w = std::min<std::size_t>(8, run.size());
  for (std::size_t i = 0; i + w <= run.size(); ++i)
    if (out.find(run.substr(i, w)) != std::string::npos) return true;
  return false;
}

// One fake of every form of the table, each between words of prose.
inline std::string every_form_once(std::mt19937& rng) {
  std::string out;
  for (const auto& f : secrets::secret_forms()) out += "sent " + make_fake(f.example, rng).text + " then\n";
  return out;
}

}  // namespace orlo::testing
