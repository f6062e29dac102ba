/*
 * Assembles the application's context from constants, the build configuration, the embedded assets
 * and the granted plugin commands. build_app_context is the entry point; it fills the structure
 * once per call, while the icon bytes it refers to stay in a cache shared by all calls.
 */
#include "app_context/context.hpp"

#include <map>
#include <mutex>

#include "app_context/embedded_assets.hpp"
#include "util/build_config.hpp"

namespace orlo::app_context {

namespace {

// The icon's PNG bytes, decompressed once and kept for the life of the process.
std::span<const unsigned char> icon(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::string> cache;
  // Held across lookup and insertion, so two threads cannot fill the cache at once.
  std::lock_guard lk(mu);
  auto it = cache.find(key);
  if (it == cache.end()) {
    shell::AssetSet icons(embedded_icons(), {});
    // An unknown icon is cached as an empty string and gives an empty span, not an error.
    it = cache.emplace(key, icons.get(key).value_or("")).first;
  }
  // The span points into the cached string. It stays valid because std::map does not move its
  // elements and nothing is erased.
  return {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()};
}

}  // namespace

std::string content_security_policy() {
  const auto& cfg = build_config();
  return "default-src 'self'; connect-src 'self' http://localhost:* https://*." + cfg.maker_domain + " " +
         cfg.cdn_origin + " https://api.anthropic.com https://generativelanguage.googleapis.com "
         "https://api.openai.com; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:";
}

Result<shell::AppContext> build_app_context() {
  const auto& cfg = build_config();
  shell::AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kIdentifier;
  ctx.package_name = "orlo-desktop";
  ctx.window = {.label = "main",
                .url = "index.html",
                .title = kProductName,
                .width = 1280,
                .height = 1024,
                .min_width = 900,
                .min_height = 768};
  ctx.csp = content_security_policy();
  ctx.tray = {.icon_png = icon("/32x32.png"),
              .tooltip = kProductName,
              .icon_as_template = true,
              .menu_on_left_click = true};
  ctx.window_icon_png = icon("/16x16.png");
  ctx.plugin_settings = nlohmann::json::object();
  ctx.plugin_settings["shell"] = {{"open", true}};
  ctx.plugin_settings["updater"] = {{"endpoints", nlohmann::json::array({cfg.update_endpoint})},
                                    {"pubkey", cfg.update_pubkey}};
  ctx.grants = granted_plugin_commands();
  // Must equal the window's label above, since the grants are meant for that window.
  ctx.granted_window = "main";
  // Our window host injects no inline script into the page, so no hash is added.
  ctx.assets.emplace(embedded_assets(), std::vector<std::string>{});
  return ctx;
}

}  // namespace orlo::app_context
