#pragma once
// The shell's view of the compiled-in application context: identity, the one window, the
// security policy, the tray, plugin settings, permission grants and the embedded assets.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orlo::shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

struct TrayConfig {
  std::span<const unsigned char> icon_png;
  std::string tooltip;
  bool icon_as_template = false;
  bool menu_on_left_click = false;
};

// One embedded file: its key ("/index.html") and its brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

class AssetSet {
 public:
  AssetSet(std::span<const EmbeddedAsset> entries, std::vector<std::string> global_hashes);
  // The decompressed bytes of the file with exactly this key, or nothing.
  std::optional<std::string> get(std::string_view key) const;
  // The same bytes, decompressed once for every answer that holds them at a time: answers in
  // flight share one copy, which is given back when the last of them ends.
  std::shared_ptr<const std::string> shared(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // Script hashes that the policy of a page gets: those for every page and the page's own.
  std::vector<std::string> csp_hashes(std::string_view key) const;

 private:
  struct Decoded;
  std::span<const EmbeddedAsset> entries_;
  std::vector<std::string> global_hashes_;
  std::shared_ptr<Decoded> decoded_;  // shared by copies of the set
};

struct AppContext {
  std::string product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  std::string csp;
  TrayConfig tray;
  std::span<const unsigned char> window_icon_png;
  nlohmann::json plugin_settings = nlohmann::json::object();
  // Granted plugin commands ("plugin:dialog|open"), all for the window "main".
  std::unordered_set<std::string> grants;
  std::string granted_window = "main";
  std::optional<AssetSet> assets;
};

// An answer of the local origin for one request path (the serving rule).
struct ServedAsset {
  std::string key;
  std::shared_ptr<const std::string> bytes;  // shared with other answers of the same file
  std::string content_type;
  std::optional<std::string> csp;  // set for a page document
};

ServedAsset serve_asset(const AppContext& ctx, std::string_view path);
std::string content_type_for(std::string_view key);

}  // namespace orlo::shell
