#pragma once
// The background sync's interval in seconds: 900 normally, 120 while the page asks for
// active mode.
#include <atomic>
#include <cstdint>

namespace orlo::account {

inline constexpr std::uint64_t kNormalSyncInterval = 900;
inline constexpr std::uint64_t kActiveSyncInterval = 120;

struct SyncModeState {
  std::atomic<std::uint64_t> interval_secs{kNormalSyncInterval};
};

}  // namespace orlo::account
