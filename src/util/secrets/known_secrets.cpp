#include "util/secrets/known_secrets.hpp"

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

#include "util/base64.hpp"

namespace orlo {

namespace {

char fold(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The hash of a text that the matcher checks the rest of a long value by: a polynomial of its
// bytes (case folded) modulo 2^64. Equal texts always hash alike; a collision only masks more.
constexpr std::uint64_t kHashBase = 0x100000001b3ULL;
std::uint64_t hash_step(std::uint64_t h, unsigned char c) { return h * kHashBase + static_cast<unsigned char>(fold(c)) + 1; }

// Aho-Corasick over the remembered values, matched without regard to the case of ASCII letters:
// one pass over a text finds, at every end position, the longest value ending there, and with it
// every occurrence of every value. The trie is laid out breadth first from the sorted values, so
// that a node's children are one run of nodes (28 bytes a node). A long value is in the trie only
// as far as it is told from the others (its longest common prefix with another, plus kHead
// bytes); the rest of it is checked by its hash, which the pass keeps as it goes: a value's
// memory is so bounded whatever its length, and the pass stays linear.
class Matcher {
 public:
  static constexpr std::size_t kHead = 16;

  explicit Matcher(std::vector<std::string> values) {
    for (auto& v : values)
      for (auto& c : v) c = fold(static_cast<unsigned char>(c));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // What of each value goes in the trie: whole, or a head that tells it from every other
    // (prefixes of sorted values, cut past where they differ, stay sorted and apart).
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> tail_of;  // 0: the key is a whole value; else its rest in tails_ + 1
    keys.reserve(values.size());
    auto common = [](std::string_view a, std::string_view b) {
      std::size_t n = 0;
      while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
      return n;
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string_view v = values[i];
      std::size_t shared = 0;
      if (i > 0) shared = common(values[i - 1], v);
      if (i + 1 < values.size()) shared = std::max(shared, common(v, values[i + 1]));
      const std::size_t head = std::min(v.size(), shared + kHead);
      keys.push_back(v.substr(0, head));
      if (head == v.size()) {
        tail_of.push_back(0);
        continue;
      }
      std::uint64_t h = 0, head_hash = 0, power = 1;
      for (std::size_t k = 0; k < v.size(); ++k) {
        h = hash_step(h, static_cast<unsigned char>(v[k]));
        if (k + 1 == head) head_hash = h;
        if (k >= head) power *= kHashBase;
      }
      tails_.push_back({v.size(), h, head_hash, power});
      tail_of.push_back(static_cast<std::uint32_t>(tails_.size()));
    }
    // The keys under each node, [lo, hi) of the sorted list; only while building.
    std::vector<std::uint32_t> lo{0}, hi{static_cast<std::uint32_t>(keys.size())};
    nodes_.push_back({});
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      const std::size_t depth = nodes_[k].depth;
      std::uint32_t i = lo[k];
      while (i < hi[k] && keys[i].size() == depth) ++i;  // keys that end here come first
      const auto first = static_cast<std::uint32_t>(nodes_.size());
      while (i < hi[k]) {
        const auto c = static_cast<unsigned char>(keys[i][depth]);
        std::uint32_t j = i;
        while (j < hi[k] && static_cast<unsigned char>(keys[j][depth]) == c) ++j;
        Node child;
        child.byte = c;
        child.depth = static_cast<std::uint32_t>(depth + 1);
        child.fail = k == 0 ? 0 : step(nodes_[k].fail, c);
        const bool ends = keys[i].size() == depth + 1;
        const std::uint32_t own = ends && tail_of[i] == 0 ? child.depth : 0;
        child.longest = std::max(own, nodes_[child.fail].longest);
        child.tail = ends ? tail_of[i] : 0;
        const auto self = static_cast<std::uint32_t>(nodes_.size());
        child.tail_link = child.tail ? self : nodes_[child.fail].tail_link;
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
    nodes_.shrink_to_fit();
  }

  std::size_t bytes() const { return nodes_.capacity() * sizeof(Node) + tails_.capacity() * sizeof(Tail) + sizeof(*this); }

  std::vector<std::pair<std::size_t, std::size_t>> spans(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // A long value whose head was read, waiting for the pass to reach its end: {end, the hash
    // the text up to there must have, begin}, the nearest end first.
    struct Waiting {
      std::size_t end;
      std::uint64_t want;
      std::size_t begin;
    };
    std::vector<Waiting> waiting;
    auto later = [](const Waiting& a, const Waiting& b) { return a.end > b.end; };
    std::uint64_t h = 0;  // of the text read so far
    std::uint32_t n = 0;
    auto add = [&](std::size_t begin, std::size_t end) {
      // A longer value may reach back over stretches found before: they become one.
      while (!out.empty() && out.back().second >= begin) {
        begin = std::min(begin, out.back().first);
        out.pop_back();
      }
      out.emplace_back(begin, end);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      h = hash_step(h, c);
      n = step(n, c);
      std::size_t begin = nodes_[n].longest == 0 ? i + 1 : i + 1 - nodes_[n].longest;
      for (std::uint32_t t = nodes_[n].tail_link; t != 0; t = nodes_[nodes_[t].fail].tail_link) {
        const Tail& tail = tails_[nodes_[t].tail - 1];
        const std::size_t from = i + 1 - nodes_[t].depth;
        if (tail.size > text.size() - from) continue;
        // The text's hash up to the head's start times the power of the value's size, from the
        // hash up to here less the head's.
        waiting.push_back({from + tail.size, (h - tail.head_hash) * tail.power + tail.hash, from});
        std::push_heap(waiting.begin(), waiting.end(), later);
      }
      while (!waiting.empty() && waiting.front().end == i + 1) {
        const Waiting w = waiting.front();
        std::pop_heap(waiting.begin(), waiting.end(), later);
        waiting.pop_back();
        if (h == w.want) begin = std::min(begin, w.begin);
      }
      if (begin <= i) add(begin, i + 1);
    }
    return out;
  }

 private:
  struct Tail {
    std::size_t size;         // of the whole value
    std::uint64_t hash;       // of the whole value
    std::uint64_t head_hash;  // of its head, the part in the trie
    std::uint64_t power;      // kHashBase to the size of the rest
  };
  struct Node {
    std::uint32_t first = 0;      // the first child
    std::uint32_t fail = 0;       // the longest proper suffix that is a node
    std::uint32_t longest = 0;    // the longest whole value that ends here, through the failure links
    std::uint32_t tail = 0;       // the rest of the long value whose head ends here, in tails_ + 1
    std::uint32_t tail_link = 0;  // the nearest node with a tail, this one or through the failure links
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
    c = static_cast<unsigned char>(fold(c));
    for (;;) {
      if (const std::uint32_t next = child(n, c)) return next;
      if (n == 0) return 0;
      n = nodes_[n].fail;
    }
  }

  std::vector<Node> nodes_;
  std::vector<Tail> tails_;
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
  out.reserve(value.size() + value.size() / 4);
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

// The part of the base64 text of `value` that depends on it alone, when it follows `offset`
// bytes (0, 1 or 2) of a longer text that is encoded: the symbols that hold bits of the bytes
// before or after it are left out.
std::string base64_inside(std::string_view value, std::size_t offset, bool url) {
  const std::string encoded = base64_encode(std::string(offset, '\0') + std::string(value));
  const std::size_t first = (8 * offset + 5) / 6, last = 8 * (offset + value.size()) / 6;
  std::string out = encoded.substr(first, last - first);
  if (url)
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// Every form in which a text may quote `value`: itself, percent-encoded, JSON-escaped and in
// base64 (wherever it stands in what is encoded). Case is not told apart by the matcher.
void add_encodings(std::string_view value, std::vector<std::string>& out) {
  constexpr const char* kUpper = "0123456789ABCDEF";
  const std::size_t from = out.size();
  out.emplace_back(value);
  out.push_back(percent_encoded(value, kUpper, "", false));
  out.push_back(percent_encoded(value, kUpper, "", true));
  out.push_back(percent_encoded(value, kUpper, "!'()*", false));              // encodeURIComponent
  out.push_back(percent_encoded(value, kUpper, "!'()*;,/?:@&=+$#", false));  // encodeURI
  out.push_back(percent_encoded(value, kUpper, "/", false));                 // a path's
  out.push_back(json_escaped(value, false));
  out.push_back(json_escaped(value, true));
  std::string slashes;  // "\/" as some JSON writers escape '/'
  for (char c : out.back()) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  out.push_back(std::move(slashes));
  for (std::size_t offset = 0; offset < 3; ++offset)
    for (const bool url : {false, true}) out.push_back(base64_inside(value, offset, url));
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(from), out.end()), out.end());
}

// The matcher of every value, and one of the values remembered since it was built: a new value
// rebuilds only the small one until the values since, with those dropped since, make a quarter
// of all, so that remembering many values one by one costs about what building once does, and a
// value dropped stays masked a while longer rather than costing a whole build.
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
  // How many values were added since the whole matcher was last built; the bytes of all in the matchers,
  // of the recent ones, and of those dropped since (still in the whole matcher).
  std::size_t recent = 0;
  std::vector<std::string> recent_forms;  // their encodings, made once, for the builds of the small matcher
  std::size_t recent_bytes = 0, all_bytes = 0, dropped_bytes = 0;
  std::uint64_t whole_builds = 0;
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
  std::vector<std::function<void()>> learnt_waiters;  // called once, at the next end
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
    r.dropped_bytes += r.former.front().size();  // gone from the whole matcher at its next build
    r.former.pop_front();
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
    const bool whole = r.recent == 0 || (r.recent_bytes + r.dropped_bytes) * 4 > r.all_bytes;
    std::vector<std::string> values, patterns;
    if (whole) {
      values.assign(r.kept.begin(), r.kept.end());
      for (const auto& [entry, value] : r.stored) values.push_back(value);
      values.insert(values.end(), r.former.begin(), r.former.end());
      r.recent = 0;
      r.recent_forms.clear();
      r.recent_bytes = r.dropped_bytes = r.all_bytes = 0;
      for (const auto& v : values) r.all_bytes += v.size();
      ++r.whole_builds;
    } else {
      patterns = r.recent_forms;
    }
    auto previous = published(r);
    lk.unlock();
    patterns.reserve(patterns.size() + values.size() * 12);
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
  add_encodings(value, r.recent_forms);
  ++r.recent;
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
  // The value is still masked, now as a former one: only a value dropped may call for a build.
  if (r.dropped_bytes * 4 > r.all_bytes) rebuild(lk);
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

KnownSecretsMatcherStats known_secrets_matcher_stats() {
  auto& r = registry();
  KnownSecretsMatcherStats stats;
  {
    std::lock_guard lk(r.mu);
    stats.whole_builds = r.whole_builds;
  }
  if (const auto m = published(r)) stats.bytes = (m->all ? m->all->bytes() : 0) + (m->recent ? m->recent->bytes() : 0);
  return stats;
}

bool secrets_learnt() { return registry().learning.load() == 0; }

void begin_learning_secrets() {
  auto& r = registry();
  std::lock_guard lk(r.learn_mu);
  ++r.learning;
}

void end_learning_secrets() {
  auto& r = registry();
  std::function<void()> hook;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lk(r.learn_mu);
    if (r.learning == 0 || --r.learning > 0) return;  // another learning still runs
    hook = r.learnt_hook;
    waiters.swap(r.learnt_waiters);
  }
  if (hook) hook();
  for (auto& fn : waiters) fn();
}

void when_secrets_learnt(std::function<void()> fn) {
  auto& r = registry();
  {
    std::lock_guard lk(r.learn_mu);
    if (r.learning > 0) {
      r.learnt_waiters.push_back(std::move(fn));
      return;
    }
  }
  fn();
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
  r.recent = 0;
  r.recent_forms.clear();
  r.recent_bytes = r.all_bytes = r.dropped_bytes = 0;
  r.published = ++r.generation;
  publish(r, nullptr);
}

}  // namespace orlo
