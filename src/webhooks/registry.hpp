#pragma once
// The webhook records in the cache: row readers, the one-webhook lookup, the lists the commands
// and the outgoing fan-out read, and the catalogue of events a webhook can subscribe to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/tasks.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace orlo::webhooks {

using records::Webhook;
using records::WebhookDelivery;

// The columns every webhook query selects, in the order the row reader expects.
inline constexpr std::string_view kWebhookColumns =
    "id, name, direction, url, secret, events, headers, enabled, created_at, updated_at";

// One row of a webhook query. `events` and `headers` that do not parse as a list of texts or
// an object of texts read as empty; a text column holding anything but text fails the row.
Result<Webhook> webhook_from_row(const db::Statement& st);
Result<WebhookDelivery> webhook_delivery_from_row(const db::Statement& st);

// One webhook by id, whatever its direction and flag; nothing for an unknown id and for any
// database error. The caller holds the database lock.
std::optional<Webhook> load_webhook(db::Connection& conn, std::string_view id);

// Every row of `sql` (one webhook per row) that maps; a failure while stepping ends the list.
Result<std::vector<Webhook>> read_webhooks(db::Connection& conn, std::string_view sql);

// The number of enabled incoming webhooks. The caller holds the database lock.
Result<std::int64_t> count_enabled_incoming_webhooks(db::Connection& conn);

// The signing secret of every webhook, for masking; the caller does not hold the database lock.
Result<std::vector<std::string>> stored_webhook_secrets(shell::App& app);

struct CatalogEvent {
  std::string_view event;
  std::string_view description;
};
// The events the interface offers for subscription, in the order it lists them.
const std::vector<CatalogEvent>& webhook_event_catalog();

}  // namespace orlo::webhooks
