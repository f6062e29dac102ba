#pragma once
// The telemetry queue: error records of the program and of the page, and feedback notes,
// kept in memory (at most 100) and uploaded in batches 10 s after the first one queued.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::account {

inline constexpr std::size_t kTelemetryQueueLimit = 100;
inline constexpr std::size_t kTelemetryMessageLimit = 500;

struct TelemetryLogEntry {
  std::string level;
  std::string message;
  std::uint64_t timestamp = 0;
  std::string module;
};

// Appends an entry (oldest dropped beyond 100; the next flush logs how many were) and schedules
// a flush. Tokens, passwords and quoted answer bodies are taken out of the message first. Never
// fails; callable from any thread, including the log callback's.
void queue_telemetry_log(std::string level, std::string message, std::string module);
void schedule_telemetry_flush();
// The upload: waits the flush delay on the run time, then sends what is queued, each message
// masked again of the secrets known by then. While the secrets stored before this run are
// learnt (util/secrets/known_secrets.hpp), nothing is sent: the flush waits for the learning's end.
void flush_telemetry();

// The identity sent with every upload; unset texts are sent empty.
enum class IdentityField { AppVersion, Platform, DeviceId };
void set_telemetry_identity(IdentityField field, std::string value);
std::string telemetry_identity(IdentityField field);

// The command `send_frontend_error`.
Result<nlohmann::json> send_frontend_error(const std::string& message, const std::string& stack,
                                           const std::string& component);

// For tests: the queued entries, and emptying the queue.
std::vector<TelemetryLogEntry> telemetry_queue_snapshot();
void clear_telemetry_queue();

}  // namespace orlo::account
