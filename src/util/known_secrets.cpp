#include "util/known_secrets.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

namespace orlo {

namespace {

// Aho-Corasick over the remembered values: one pass over a text finds, at every end position,
// the longest value ending there, and with it every occurrence of every value. The trie is laid
// out breadth first from the sorted values, so that a node's children are one run of nodes: a
// node costs 20 bytes, and a value of 64 KiB about 1.3 MB.
class Matcher {
 public:
  explicit Matcher(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // The values under each node, [lo, hi) of the sorted list; only while building.
    std::vector<std::uint32_t> lo{0}, hi{static_cast<std::uint32_t>(values.size())};
    nodes_.push_back({});
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      const std::size_t depth = nodes_[k].depth;
      std::uint32_t i = lo[k];
      while (i < hi[k] && values[i].size() == depth) ++i;  // values that end here come first
      const auto first = static_cast<std::uint32_t>(nodes_.size());
      while (i < hi[k]) {
        const auto c = static_cast<unsigned char>(values[i][depth]);
        std::uint32_t j = i;
        while (j < hi[k] && static_cast<unsigned char>(values[j][depth]) == c) ++j;
        Node child;
        child.byte = c;
        child.depth = static_cast<std::uint32_t>(depth + 1);
        child.fail = k == 0 ? 0 : step(nodes_[k].fail, c);
        const std::uint32_t own = values[i].size() == depth + 1 ? child.depth : 0;
        child.longest = std::max(own, nodes_[child.fail].longest);
        nodes_.push_back(child);
        lo.push_back(i);
        hi.push_back(j);
        i = j;
      }
      nodes_[k].first = first;
      nodes_[k].count = static_cast<std::uint16_t>(nodes_.size() - first);
      if (k == 0)
        for (std::uint32_t n = first; n < nodes_.size(); ++n) root_[nodes_[n].byte] = n;
    }
  }

  std::vector<std::pair<std::size_t, std::size_t>> spans(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::uint32_t n = 0;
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
    std::uint32_t first = 0;    // the first child
    std::uint32_t fail = 0;     // the longest proper suffix that is a node
    std::uint32_t longest = 0;  // the longest value that ends here, through the failure links
    std::uint32_t depth : 24 = 0;
    std::uint32_t byte : 8 = 0;  // the byte that leads here
    std::uint16_t count = 0;     // children, sorted by byte
  };

  std::uint32_t child(std::uint32_t n, unsigned char c) const {
    if (n == 0) return root_[c];
    const Node* b = nodes_.data() + nodes_[n].first;
    const Node* e = b + nodes_[n].count;
    const Node* it = std::lower_bound(b, e, c, [](const Node& x, unsigned char v) { return x.byte < v; });
    return it != e && it->byte == c ? static_cast<std::uint32_t>(it - nodes_.data()) : 0;
  }

  std::uint32_t step(std::uint32_t n, unsigned char c) const {
    for (;;) {
      if (const std::uint32_t next = child(n, c)) return next;
      if (n == 0) return 0;
      n = nodes_[n].fail;
    }
  }

  std::vector<Node> nodes_;
  std::uint32_t root_[256] = {};
};

void append_percent(std::string& out, unsigned char c, const char* hex) {
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// `value` percent-encoded as URLs, forms and scripts write it: every byte but the unreserved
// ones (letters, digits, "-._~") escaped, `keep` kept as they are, a blank as '+' in a form.
std::string percent_encoded(std::string_view value, const char* hex, std::string_view keep, bool form) {
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || keep.find(ch) != std::string_view::npos)
      out += ch;
    else if (form && c == ' ')
      out += '+';
    else
      append_percent(out, c, hex);
  }
  return out;
}

std::string json_escaped(std::string_view value, bool ascii) {
  const std::string quoted =
      nlohmann::json(std::string(value)).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// Every form in which a text may quote `value`: itself, percent-encoded and JSON-escaped.
void add_encodings(std::string_view value, std::vector<std::string>& out) {
  constexpr const char* kUpper = "0123456789ABCDEF";
  constexpr const char* kLower = "0123456789abcdef";
  const std::size_t from = out.size();
  out.emplace_back(value);
  out.push_back(percent_encoded(value, kUpper, "", false));
  out.push_back(percent_encoded(value, kLower, "", false));
  out.push_back(percent_encoded(value, kUpper, "", true));
  out.push_back(percent_encoded(value, kUpper, "!'()*", false));  // encodeURIComponent
  out.push_back(json_escaped(value, false));
  out.push_back(json_escaped(value, true));
  std::string slashes;  // "\/" as some JSON writers escape '/'
  for (char c : out.back()) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  out.push_back(std::move(slashes));
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(from), out.end()), out.end());
}

// The matcher of every value, and one of the values remembered since it was built: a new value
// rebuilds only the small one until the values since make a quarter of all, so that remembering
// many values one by one costs about what building once does.
struct Matchers {
  std::shared_ptr<const Matcher> all, recent;
};

bool rememberable(std::string_view value) {
  return value.size() >= kShortestKnownSecret && value.size() <= kLongestKnownSecret;
}

struct Registry {
  std::mutex mu;
  std::set<std::string, std::less<>> kept;                 // held for the run
  std::map<std::string, std::string, std::less<>> stored;  // credential store entry → value
  std::deque<std::string> former;                          // most recent last
  std::uint64_t generation = 0;                            // of the values above
  std::uint64_t published = 0;                             // of the matchers below
  bool building = false;
  std::condition_variable built;
  // The values added since the whole matcher was last built, and the bytes of all.
  std::vector<std::string> recent;
  std::size_t recent_bytes = 0, all_bytes = 0;
  bool dropped = false;  // a value was forgotten since the whole matcher was built
  // Read by every masking; null while nothing is remembered. Its own lock is held only to copy
  // or swap the pointer, never while a matcher is built (std::atomic<std::shared_ptr> would do
  // as well, but GCC 12's lock bit in it is a race to ThreadSanitizer).
  std::mutex published_mu;
  std::shared_ptr<const Matchers> matchers;  // guarded by published_mu
  // Matchers replaced, until no masking uses them: they are freed by a thread that rebuilds,
  // never by a log line that happened to hold the last use of one (freeing megabytes takes time).
  std::vector<std::shared_ptr<const Matchers>> replaced;

  std::mutex learn_mu;           // guards the hook, and the changes of `learning`
  std::atomic<int> learning{0};  // learnings begun and not ended
  std::function<void()> learnt_hook;
};

Registry& registry() {
  static auto* r = new Registry();  // logging at exit may still mask
  return *r;
}

std::shared_ptr<const Matchers> published(Registry& r) {
  std::lock_guard lk(r.published_mu);
  return r.matchers;
}

// Swaps `next` in; what it replaces is released after the lock.
void publish(Registry& r, std::shared_ptr<const Matchers> next) {
  std::lock_guard lk(r.published_mu);
  r.matchers.swap(next);
}

void retire(Registry& r, std::string value) {
  r.former.push_back(std::move(value));
  if (r.former.size() > kMostFormerSecrets) {
    r.former.pop_front();
    r.dropped = true;  // gone from the whole matcher at its next build, which comes now
  }
}

// After a change of the values (made under `lk`): makes a matcher of them, without the lock, and
// publishes it; returns once a matcher with the change is published. A change made meanwhile by
// another thread is taken by the thread that builds, so that builds never queue up.
void rebuild(std::unique_lock<std::mutex>& lk) {
  auto& r = registry();
  const std::uint64_t mine = ++r.generation;
  if (r.building) {
    r.built.wait(lk, [&] { return r.published >= mine; });
    return;
  }
  r.building = true;
  while (r.published < r.generation) {
    const std::uint64_t generation = r.generation;
    const bool whole = r.dropped || r.recent.empty() || r.recent_bytes * 4 > r.all_bytes;
    std::vector<std::string> values;
    if (whole) {
      values.assign(r.kept.begin(), r.kept.end());
      for (const auto& [entry, value] : r.stored) values.push_back(value);
      values.insert(values.end(), r.former.begin(), r.former.end());
      r.recent.clear();
      r.recent_bytes = 0;
      r.dropped = false;
    } else {
      values = r.recent;
    }
    auto previous = published(r);
    lk.unlock();
    std::vector<std::string> patterns;
    patterns.reserve(values.size() * 2);
    for (const auto& v : values) add_encodings(v, patterns);
    values.clear();
    auto built = patterns.empty() ? nullptr : std::make_shared<const Matcher>(std::move(patterns));
    auto next = std::make_shared<Matchers>();
    if (whole) {
      next->all = std::move(built);
    } else {
      next->all = previous ? previous->all : nullptr;
      next->recent = std::move(built);
    }
    lk.lock();
    publish(r, std::move(next));
    if (previous) r.replaced.push_back(std::move(previous));
    std::vector<std::shared_ptr<const Matchers>> unused;
    for (auto& m : r.replaced)
      if (m.use_count() == 1) unused.push_back(std::move(m));
    std::erase(r.replaced, nullptr);
    r.published = generation;
    r.built.notify_all();
  }
  r.building = false;
  r.built.notify_all();
}

// A value now held: it is also among the recent ones.
void added(Registry& r, std::string_view value) {
  r.recent.emplace_back(value);
  r.recent_bytes += value.size();
  r.all_bytes += value.size();
}

}  // namespace

void remember_secrets(const std::vector<std::string>& values) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  bool changed = false;
  for (const auto& value : values) {
    if (!rememberable(value) || !r.kept.emplace(value).second) continue;
    added(r, value);
    changed = true;
  }
  if (changed) rebuild(lk);
}

void remember_secret(std::string_view value) { remember_secrets({std::string(value)}); }

void remember_stored_secrets(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  bool changed = false;
  for (const auto& [entry, value] : entries) {
    if (!rememberable(value)) continue;
    auto it = r.stored.find(entry);
    if (it != r.stored.end() && it->second == value) continue;
    if (it != r.stored.end()) {
      retire(r, std::move(it->second));
      it->second = value;
    } else {
      r.stored.emplace(entry, value);
    }
    added(r, value);
    changed = true;
  }
  if (changed) rebuild(lk);
}

void remember_stored_secret(std::string_view entry, std::string_view value) {
  remember_stored_secrets({{std::string(entry), std::string(value)}});
}

void forget_stored_secret(std::string_view entry) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  auto it = r.stored.find(entry);
  if (it == r.stored.end()) return;
  retire(r, std::move(it->second));
  r.stored.erase(it);
  rebuild(lk);
}

std::vector<std::pair<std::size_t, std::size_t>> known_secret_spans(std::string_view text) {
  const auto matchers = published(registry());
  if (!matchers) return {};
  auto spans = matchers->all ? matchers->all->spans(text) : std::vector<std::pair<std::size_t, std::size_t>>{};
  if (!matchers->recent) return spans;
  // The stretches of both, merged where they overlap or touch.
  auto more = matchers->recent->spans(text);
  spans.insert(spans.end(), more.begin(), more.end());
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& s : spans) {
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

std::string mask_spans(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (spans.empty()) return std::string(text);
  // The size the text will have, so that it is written without being moved.
  std::size_t size = text.size();
  for (const auto& [begin, end] : spans) size += kKnownSecretMask.size() - (end - begin);
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    out.append(text.substr(copied, begin - copied));
    out.append(kKnownSecretMask);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string mask_known_secrets(std::string_view text) { return mask_spans(text, known_secret_spans(text)); }

bool secrets_learnt() { return registry().learning.load() == 0; }

void begin_learning_secrets() {
  auto& r = registry();
  std::lock_guard lk(r.learn_mu);
  ++r.learning;
}

void end_learning_secrets() {
  auto& r = registry();
  std::function<void()> hook;
  {
    std::lock_guard lk(r.learn_mu);
    if (r.learning == 0 || --r.learning > 0) return;  // another learning still runs
    hook = r.learnt_hook;
  }
  if (hook) hook();
}

void on_secrets_learnt(std::function<void()> hook) {
  auto& r = registry();
  std::lock_guard lk(r.learn_mu);
  r.learnt_hook = std::move(hook);
}

void forget_known_secrets() {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  r.built.wait(lk, [&] { return !r.building; });
  r.kept.clear();
  r.stored.clear();
  r.former.clear();
  r.recent.clear();
  r.recent_bytes = r.all_bytes = 0;
  r.published = ++r.generation;
  publish(r, nullptr);
}

}  // namespace orlo
