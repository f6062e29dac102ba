/*
 * Finds web files among brotli-compressed entries and answers a path with the decoded bytes, a
 * content type and, for HTML, a content security policy. serve_asset tries a few keys in turn
 * through AssetSet::shared, which remembers decoded files by weak reference only: the bytes live
 * while someone holds them and are decoded again after that. AssetSet::get bypasses this and
 * decodes a copy of its own on each call.
 */
#include <brotli/decode.h>

#include <mutex>

#include "shell/context.hpp"

namespace orlo::shell {

namespace {

// Plain brotli of the whole stream, decoded into a growing buffer.
std::optional<std::string> decode(const EmbeddedAsset& e) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = e.compressed.size();
  const uint8_t* next_in = e.compressed.data();
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder moves next_in and avail_in itself, and avail_out is what stayed unused: 65000
    // left means 536 bytes are appended.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input was given at once, so a decoder still asking for more has a truncated stream; that
  // fails like a corrupt one, and the partial output is dropped.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.shrink_to_fit();
  return out;
}

}  // namespace

// The decoded copy of each file while an answer holds it. A file is decoded under the lock, so
// that callers at once wait for one decoding instead of each making its own copy.
struct AssetSet::Decoded {
  // One mutex serves all files, so decoding one also holds up callers of another.
  std::mutex mu;
  std::vector<std::weak_ptr<const std::string>> held;
};

AssetSet::AssetSet(std::span<const EmbeddedAsset> entries, std::vector<std::string> global_hashes)
    : entries_(entries), global_hashes_(std::move(global_hashes)), decoded_(std::make_shared<Decoded>()) {
  // One slot per entry, at the same index, which shared() relies on.
  decoded_->held.resize(entries_.size());
}

std::optional<std::string> AssetSet::get(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return decode(e);
  return std::nullopt;
}

std::shared_ptr<const std::string> AssetSet::shared(std::string_view key) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key != key) continue;
    std::lock_guard lk(decoded_->mu);
    // lock() either takes ownership or yields null, so the bytes cannot vanish between the test
    // and the return.
    if (auto held = decoded_->held[i].lock()) return held;
    auto bytes = decode(entries_[i]);
    // Nothing is stored on failure, so the next call tries again.
    if (!bytes) return nullptr;
    auto fresh = std::make_shared<const std::string>(std::move(*bytes));
    decoded_->held[i] = fresh;
    return fresh;
  }
  return nullptr;
}

std::vector<std::string> AssetSet::csp_hashes(std::string_view) const { return global_hashes_; }

std::string content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  // The comparisons below are case-sensitive: "a.PNG", like a name without a dot, ends as
  // application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

ServedAsset serve_asset(const AppContext& ctx, std::string_view path) {
  ServedAsset out;
  std::string p = path.empty() ? "index.html" : std::string(path);
  if (!path.empty() && p.front() == '/') p.erase(0, 1);
  // "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html", so an
  // unknown path is answered with the start page.
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = ctx.assets ? ctx.assets->shared(key) : nullptr;
    if (!bytes) continue;
    out.key = key;
    out.bytes = std::move(bytes);
    out.content_type = content_type_for(key);
    // Judged by the key that matched, not the path asked for, so the fallback page gets its policy
    // too.
    if (out.content_type == "text/html") {
      std::string policy = ctx.csp;
      auto hashes = ctx.assets->csp_hashes(key);
      if (!hashes.empty()) {
        policy += "; script-src 'self'";
        for (auto& h : hashes) policy += " " + h;
      }
      out.csp = policy;
    }
    return out;
  }
  return out;
}

}  // namespace orlo::shell
