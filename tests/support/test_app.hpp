#pragma once
// An application built in-process for tests, its data directory under a temporary folder.
#include <cstdlib>
#include <memory>

#include "shell/app.hpp"
#include "support/temp_dir.hpp"

namespace orlo::testing {

inline std::shared_ptr<shell::App> make_test_app(const TempDir& dir) {
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  shell::AppContext ctx;
  ctx.product_name = "ORLO Desktop";
  ctx.version = "1.0.2-beta";
  ctx.identifier = "ca.vantel.orlo-desktop";
  auto app = shell::AppBuilder().build(std::move(ctx));
  return std::move(*app);
}

}  // namespace orlo::testing
