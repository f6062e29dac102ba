#include "webhooks/dispatch.hpp"

namespace orlo::webhooks {

// No webhook registry exists yet, so no event has a subscriber.
void dispatch_webhook_event(shell::App&, std::string, nlohmann::json) {}

}  // namespace orlo::webhooks
