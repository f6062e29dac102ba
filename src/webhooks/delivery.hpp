#pragma once
// One outgoing delivery of an event to one webhook: the log row, up to four attempts on a
// fixed schedule, the outcome in the log and the `webhook-delivery` event.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/tasks.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::webhooks {

inline constexpr int kDeliveryAttempts = 4;
// The longest answer body the log keeps, in bytes (cut at a character boundary).
inline constexpr std::size_t kStoredBodyBytes = 4096;

// The wait before attempt `n` (1 to 4): none, then 1, 3 and 9 times the configured base.
std::chrono::milliseconds retry_wait(int n);

// The body of every attempt: the payload as compact JSON with sorted keys; empty when it
// cannot be written.
std::string delivery_body(const nlohmann::json& payload);

// The request headers of one attempt, in the order they are sent.
std::vector<std::pair<std::string, std::string>> delivery_headers(const records::Webhook& webhook,
                                                                  const std::string& event,
                                                                  const std::string& delivery_id);

// Starts one delivery on the run time and returns at once. Its waits hold no worker thread;
// a delivery whose application has gone stops. `on_end` is called once the delivery is over.
void start_delivery(const std::shared_ptr<shell::App>& app, records::Webhook webhook, std::string event,
                    nlohmann::json payload, std::function<void()> on_end = {});

}  // namespace orlo::webhooks
