// The serving rule that the loopback host (and the window) answer asset requests with, on a
// small hand-made set of brotli-compressed files.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/context.hpp"

namespace {

using orlo::shell::AppContext;
using orlo::shell::AssetSet;
using orlo::shell::EmbeddedAsset;

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // BrotliEncoderCompress reads `size` as the room in `out` and overwrites it with the bytes
  // written, so the resize below trims the worst-case buffer to the real stream.
  size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

const std::string kPage = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
const std::string kScript = "console.log('x');\n";
const std::string kStyle = "body{margin:0}";
const std::string kPolicy = "default-src 'self'; img-src 'self' data: blob:";
const std::string kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

class LoopbackAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = brotli(kPage);
    script_ = brotli(kScript);
    style_ = brotli(kStyle);
    // Members are destroyed in reverse order of declaration: the context with its asset set goes
    // first, then the entries, then the compressed buffers they were built from. Keep that order
    // when adding members.
    entries_ = {{"/assets/x.js", script_}, {"/index.html", page_}, {"/assets/x.css", style_}};
    ctx_.csp = kPolicy;
    ctx_.assets.emplace(entries_, std::vector<std::string>{kHash});
  }

  std::vector<unsigned char> page_, script_, style_;
  std::vector<EmbeddedAsset> entries_;
  AppContext ctx_;
};

TEST_F(LoopbackAssets, PathsResolveByTheServingRule) {
  struct Case {
    std::string path, key, content_type;
  };
  // A path that matches no file gets the page document instead of an error, so the page can handle
  // its own routes. The last row lacks the leading slash and still resolves here, although the
  // plain look-up further down refuses it.
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},               // empty path: the page document at once
      {"/", "/index.html", "text/html"},              // through the last step
      {"/index", "/index.html", "text/html"},         // through the ".html" step
      {"/dashboard", "/index.html", "text/html"},     // a route of the page
      {"/favicon.svg", "/index.html", "text/html"},   // a file the set lacks
      {"/assets/x.js", "/assets/x.js", "text/javascript"},
      {"/assets/x.css", "/assets/x.css", "text/css"},
      {"assets/x.js", "/assets/x.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto served = orlo::shell::serve_asset(ctx_, c.path);
    EXPECT_EQ(served.key, c.key) << c.path;
    EXPECT_EQ(served.content_type, c.content_type) << c.path;
    // The expected text follows from the key: the page, the script, and for the one remaining key
    // the style sheet. A new kind of file in the table needs a branch here.
    const std::string& expected = c.key == "/index.html" ? kPage : c.key == "/assets/x.js" ? kScript : kStyle;
    ASSERT_TRUE(served.bytes) << c.path;
    EXPECT_EQ(*served.bytes, expected) << c.path;
    // Only page documents carry the policy, with the set's hashes added for scripts.
    if (c.content_type == "text/html") {
      ASSERT_TRUE(served.csp) << c.path;
      // rfind with position 0 matches only at the start, so the configured policy must come first
      // and unchanged; the hash may stand anywhere in the result.
      EXPECT_EQ(served.csp->rfind(kPolicy, 0), 0u) << *served.csp;
      EXPECT_NE(served.csp->find(kHash), std::string::npos) << *served.csp;
    } else {
      EXPECT_FALSE(served.csp) << c.path;
    }
  }
}

TEST_F(LoopbackAssets, LookUpNeedsTheExactKey) {
  EXPECT_EQ(ctx_.assets->get("/assets/x.js").value_or("<none>"), kScript);
  EXPECT_FALSE(ctx_.assets->get("assets/x.js"));
  EXPECT_FALSE(ctx_.assets->get("/ASSETS/x.js"));
}

// With no page document to fall back on, even "/" finds nothing: the answer has an empty key and
// no policy.
TEST_F(LoopbackAssets, AnEmptySetServesNothing) {
  AppContext empty;
  empty.assets.emplace(std::span<const EmbeddedAsset>{}, std::vector<std::string>{});
  auto served = orlo::shell::serve_asset(empty, "/");
  EXPECT_TRUE(served.key.empty());
  EXPECT_FALSE(served.csp);
}

}  // namespace
