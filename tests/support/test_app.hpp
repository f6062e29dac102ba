#pragma once
// An application built in-process for tests, its data directory under a temporary folder.
#include <chrono>
#include <cstdlib>
#include <future>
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

// Lets go of `app` and waits until the work it started (a sync, a probe, a keep-alive round)
// has let go of it too, so that the test may then change what that work reads (the build
// configuration, the credential store's backend). False if it is still held after `limit`.
inline bool release_app(std::shared_ptr<shell::App>& app, std::chrono::seconds limit = std::chrono::seconds(30)) {
  struct Destroyed {
    std::promise<void> done;
    ~Destroyed() { done.set_value(); }
  };
  auto signal = std::make_shared<Destroyed>();
  auto gone = signal->done.get_future();
  app->manage(std::move(signal));
  app.reset();
  return gone.wait_for(limit) == std::future_status::ready;
}

}  // namespace orlo::testing
