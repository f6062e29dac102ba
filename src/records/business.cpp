/*
 * Moves business records between JSON and structs in two ways. Report sections, product reports,
 * insights and users are read through the field tables in the header and give a Result. Leads,
 * alerts, metrics and activity items are picked out member by member with the lenient helpers, so
 * an unusable element costs at most its own record. The list functions share one template, which
 * finds an array in the answer and runs the single-record builder on each element.
 */
#include "records/business.hpp"

#include "records/lenient.hpp"

namespace orlo::records {

Result<std::vector<ReportSection>> parse_report_sections(const json& value) {
  return read_value<std::vector<ReportSection>>(value);
}

Result<std::vector<ReportSection>> parse_report_sections_text(std::string_view text) {
  return read_json<std::vector<ReportSection>>(text);
}

std::string serialize_report_sections(const std::vector<ReportSection>& sections) { return write_json(sections); }

Result<ProductReport> parse_product_report(const json& value) { return read_value<ProductReport>(value); }

Result<std::vector<Insight>> parse_insights(const json& value) { return read_value<std::vector<Insight>>(value); }

json auth_user_to_json(const AuthUser& user) {
  json out = json::object();
  out["id"] = user.id;
  out["email"] = user.email;
  out["first_name"] = user.first_name;
  out["last_name"] = user.last_name;
  // An empty optional is written as null, so the key is present either way. Both arms are wrapped
  // in json to give them one common type; a bare nullptr beside a string would be converted to a
  // string.
  out["client_id"] = user.client_id ? json(*user.client_id) : json(nullptr);
  out["client_name"] = user.client_name ? json(*user.client_name) : json(nullptr);
  return out;
}

Result<AuthUser> auth_user_from_json(const json& value) { return read_value<AuthUser>(value); }

// The fallback for each text is the value the new Lead already holds, so the initialisers in the
// struct decide it: `{"name":"Ann"}` gives source "website" and status "new". Changing an
// initialiser changes what is extracted.
Lead lead_from_json(const json& value) {
  Lead lead;
  lead.id = lenient::text_or(value, "id", lead.id);
  lead.name = lenient::text_or(value, "name", lead.name);
  lead.email = lenient::text_or(value, "email", lead.email);
  lead.phone = lenient::text_or(value, "phone", lead.phone);
  lead.company = lenient::text_or(value, "company", lead.company);
  lead.source = lenient::text_or(value, "source", lead.source);
  lead.status = lenient::text_or(value, "status", lead.status);
  lead.score = lenient::low_i32_or_zero(value, "score");
  // An absent amount becomes 0.0 here, whereas a metric's `change` stays empty.
  lead.value = lenient::real(value, "value").value_or(0.0);
  lead.notes = lenient::text_or(value, "notes", lead.notes);
  lead.product = lenient::text_or(value, "product", lead.product);
  lead.site = lenient::text_or(value, "site", lead.site);
  lead.created_at = lenient::text_or(value, "created_at", lead.created_at);
  lead.updated_at = lenient::text_or(value, "updated_at", lead.updated_at);
  return lead;
}

std::optional<Alert> alert_from_json(const json& value) {
  auto severity = lenient::text(value, "severity");
  auto message = lenient::text(value, "message");
  auto product = lenient::text(value, "product");
  // The three optionals are dereferenced below, so this check has to come first. Only the
  // timestamp may be missing, and it then becomes empty text.
  if (!severity || !message || !product) return std::nullopt;
  return Alert{std::move(*severity), std::move(*message), std::move(*product), lenient::text_or(value, "timestamp", "")};
}

std::optional<Metric> metric_from_json(const json& value) {
  auto label = lenient::text(value, "label");
  auto val = lenient::text(value, "value");
  auto period = lenient::text(value, "period");
  auto product = lenient::text(value, "product");
  if (!label || !val || !period || !product) return std::nullopt;
  // `change` is handed on as an optional, so a metric without it is still kept.
  return Metric{std::move(*label), std::move(*val), lenient::real(value, "change"), std::move(*period),
                std::move(*product)};
}

std::optional<ActivityItem> activity_item_from_json(const json& value) {
  auto id = lenient::text(value, "id");
  auto product = lenient::text(value, "product");
  auto event_type = lenient::text(value, "event_type");
  auto summary = lenient::text(value, "summary");
  auto occurred_at = lenient::text(value, "occurred_at");
  if (!id || !product || !event_type || !summary || !occurred_at) return std::nullopt;
  return ActivityItem{std::move(*id), std::move(*product), std::move(*event_type), std::move(*summary),
                      std::move(*occurred_at)};
}

namespace {

template <class T, class F>
std::vector<T> extract_list(const json& answer, std::string_view key, F build) {
  std::vector<T> out;
  const json* list = lenient::member(answer, key);
  if (!list || !list->is_array()) return out;
  for (const json& v : *list) {
    // A Lead builder returns a plain record and the others an optional. The choice is made at
    // compile time because a Lead cannot be tested or dereferenced like an optional.
    if constexpr (std::is_same_v<T, Lead>)
      out.push_back(build(v));
    else if (auto r = build(v))
      out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// Keeps one lead for each array element, even one with no usable members. The three lists below
// can come out shorter than their arrays.
std::vector<Lead> leads_from_json(const json& answer, std::string_view key) {
  return extract_list<Lead>(answer, key, lead_from_json);
}
std::vector<Alert> alerts_from_json(const json& answer, std::string_view key) {
  return extract_list<Alert>(answer, key, alert_from_json);
}
std::vector<Metric> metrics_from_json(const json& answer, std::string_view key) {
  return extract_list<Metric>(answer, key, metric_from_json);
}
std::vector<ActivityItem> activity_from_json(const json& answer, std::string_view key) {
  return extract_list<ActivityItem>(answer, key, activity_item_from_json);
}

}  // namespace orlo::records
