#include "util/known_secrets.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

namespace orlo {

namespace {

// Aho-Corasick over the remembered values: one pass over a text finds, at every end position,
// the longest value ending there, and with it every occurrence of every value.
class Matcher {
 public:
  explicit Matcher(const std::vector<std::string_view>& values) {
    nodes_.emplace_back();
    for (auto v : values) {
      std::size_t n = 0;
      for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        std::size_t next = child(n, c);
        if (next == 0) {
          next = nodes_.size();
          nodes_.emplace_back();
          auto& kids = nodes_[n].next;
          kids.insert(std::lower_bound(kids.begin(), kids.end(), std::make_pair(c, std::size_t{0})),
                      std::make_pair(c, next));
        }
        n = next;
      }
      nodes_[n].longest = v.size();
    }
    // Failure links breadth first: a node's link is the longest proper suffix that is a node.
    std::queue<std::size_t> todo;
    for (const auto& [c, kid] : nodes_[0].next) todo.push(kid);
    while (!todo.empty()) {
      const std::size_t n = todo.front();
      todo.pop();
      nodes_[n].longest = std::max(nodes_[n].longest, nodes_[nodes_[n].fail].longest);
      for (const auto& [c, kid] : nodes_[n].next) {
        nodes_[kid].fail = step(nodes_[n].fail, c);
        todo.push(kid);
      }
    }
  }

  std::vector<std::pair<std::size_t, std::size_t>> spans(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      n = step(n, static_cast<unsigned char>(text[i]));
      const std::size_t len = nodes_[n].longest;
      if (len == 0) continue;
      std::size_t begin = i + 1 - len;
      // A longer value may reach back over stretches found before: they become one.
      while (!out.empty() && out.back().second >= begin) {
        begin = std::min(begin, out.back().first);
        out.pop_back();
      }
      out.emplace_back(begin, i + 1);
    }
    return out;
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::size_t>> next;  // sorted by byte
    std::size_t fail = 0;
    std::size_t longest = 0;  // the longest value that ends here, through the failure links
  };

  std::size_t child(std::size_t n, unsigned char c) const {
    const auto& kids = nodes_[n].next;
    auto it = std::lower_bound(kids.begin(), kids.end(), std::make_pair(c, std::size_t{0}));
    return it != kids.end() && it->first == c ? it->second : 0;
  }

  std::size_t step(std::size_t n, unsigned char c) const {
    for (;;) {
      if (const std::size_t next = child(n, c)) return next;
      if (n == 0) return 0;
      n = nodes_[n].fail;
    }
  }

  std::vector<Node> nodes_;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::uint64_t, std::less<>> values;  // value → when last remembered
  std::uint64_t clock = 0;
  std::shared_ptr<const Matcher> matcher;  // null while nothing is remembered
};

Registry& registry() {
  static auto* r = new Registry();  // logging at exit may still mask
  return *r;
}

}  // namespace

void remember_secret(std::string_view value) {
  if (value.size() < kShortestKnownSecret || value.size() > kLongestKnownSecret) return;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (auto it = r.values.find(value); it != r.values.end()) {
    it->second = ++r.clock;
    return;
  }
  r.values.emplace(std::string(value), ++r.clock);
  if (r.values.size() > kMostKnownSecrets)
    r.values.erase(std::min_element(r.values.begin(), r.values.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
  std::vector<std::string_view> all;
  all.reserve(r.values.size());
  for (const auto& [v, when] : r.values) all.push_back(v);
  r.matcher = std::make_shared<const Matcher>(all);
}

namespace {

std::shared_ptr<const Matcher> current_matcher() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  return r.matcher;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> known_secret_spans(std::string_view text) {
  const auto matcher = current_matcher();
  return matcher ? matcher->spans(text) : std::vector<std::pair<std::size_t, std::size_t>>{};
}

std::string mask_known_secrets(std::string_view text) {
  const auto spans = known_secret_spans(text);
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    out.append(text.substr(copied, begin - copied));
    out.append(kKnownSecretMask);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

void forget_known_secrets() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.values.clear();
  r.matcher.reset();
}

}  // namespace orlo
