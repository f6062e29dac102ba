/*
 * Holds previews in a queue kept in the application's state, guarded by one mutex because calls
 * may come from several threads. hold_preview files a preview under a fresh id, and take_preview
 * moves it out and erases it, so an id can be redeemed once.
 */
#include "skills/previews.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "shell/app.hpp"
#include "util/text.hpp"

namespace orlo::skills {

namespace {

struct PreviewState {
  std::mutex mu;
  std::deque<std::pair<std::string, HeldPreview>> held;  // oldest first
};

PreviewState& previews(shell::App& app) {
  if (auto p = app.try_state<PreviewState>()) return *p;
  app.manage(std::make_shared<PreviewState>());  // a concurrent first registration wins
  return app.state<PreviewState>();
}

}  // namespace

std::string hold_preview(shell::App& app, HeldPreview preview) {
  auto& s = previews(app);
  std::string id = uuid_v4();
  std::lock_guard lk(s.mu);
  s.held.emplace_back(id, std::move(preview));
  while (s.held.size() > kMaxHeldPreviews) s.held.pop_front();
  return id;
}

std::optional<HeldPreview> take_preview(shell::App& app, const std::string& id) {
  auto& s = previews(app);
  std::lock_guard lk(s.mu);
  for (auto it = s.held.begin(); it != s.held.end(); ++it) {
    if (it->first != id) continue;
    // Moved out before the erase, which destroys the element and invalidates the iterator.
    HeldPreview out = std::move(it->second);
    s.held.erase(it);
    return out;
  }
  return std::nullopt;
}

}  // namespace orlo::skills
