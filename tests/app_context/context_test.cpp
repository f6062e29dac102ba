/*
 * Pins down the built-in application context: which plugin commands are granted, and the identity,
 * window, tray, content policy and plugin settings that it is built with.
 */
#include "app_context/context.hpp"

#include <gtest/gtest.h>

using namespace orlo::app_context;

TEST(AppContext, GrantsCoverExactlyTheDefaultSetsOfWindowMain) {
  auto grants = granted_plugin_commands();
  // The exact size catches a grant added or lost anywhere in the set; the names below catch one
  // command swapped for another, which would leave the size unchanged.
  EXPECT_EQ(grants.size(), 139u);
  for (const char* granted : {"plugin:dialog|open", "plugin:dialog|save", "plugin:shell|open", "plugin:event|listen",
                              "plugin:event|unlisten", "plugin:resources|close", "plugin:updater|check",
                              "plugin:updater|download_and_install", "plugin:process|restart"})
    EXPECT_TRUE(grants.contains(granted)) << granted;
  // Some of these belong to plugins that do have grants: opening through the shell is allowed,
  // executing and spawning are not.
  for (const char* refused :
       {"plugin:os|hostname", "plugin:log|log", "plugin:shell|execute", "plugin:window|set_title", "plugin:shell|spawn"})
    EXPECT_FALSE(grants.contains(refused)) << refused;
}

TEST(AppContext, IdentityWindowAndPolicy) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->product_name, "ORLO Desktop");
  EXPECT_EQ(ctx->version, "1.0.2-beta");
  EXPECT_EQ(ctx->identifier, "ca.vantel.orlo-desktop");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.url, "index.html");
  EXPECT_EQ(ctx->window.width, 1280);
  EXPECT_EQ(ctx->window.min_height, 768);
  EXPECT_EQ(ctx->tray.tooltip, "ORLO Desktop");
  EXPECT_FALSE(ctx->tray.icon_png.empty());
  // `rfind` with position 0 can match only at the start, so this tests a prefix; the next check
  // accepts its text anywhere in the policy.
  EXPECT_EQ(ctx->csp.rfind("default-src 'self'; connect-src 'self' http://localhost:* https://*.", 0), 0u);
  EXPECT_NE(ctx->csp.find("; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:"), std::string::npos);
  EXPECT_EQ(ctx->plugin_settings["shell"]["open"], true);
  EXPECT_EQ(ctx->plugin_settings["updater"]["endpoints"].size(), 1u);
}
