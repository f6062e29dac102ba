/*
 * Pairs each record struct with a RecordInfo table of JSON keys and member pointers. The strict
 * readers and the writers work from these tables, so a new member must be added to both the struct
 * and its table. Leads, alerts, metrics and activity items are read by their own builders instead,
 * which name the keys again, and their tables serve for writing.
 */
#pragma once
// Business records of the sync: product reports with their sections, insights and the
// signed-in user (strict readers), and leads, alerts, metrics and activity (extracted key by
// key from the web service's answers, never failing).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

struct ReportSection {
  std::string title;
  // Kept as free text, so an unlisted kind is carried along and not refused.
  std::string content_type;  // "text", "list", "table", "stats", "kpi_grid", or any other text
  // Held as a JSON tree; the functions declared here do not match its shape against
  // `content_type`.
  json data;
  bool locked = false;
  std::string tier_required;
  bool operator==(const ReportSection&) const = default;
};

// Holds its sections by value, so copying a report copies each section with its JSON data.
struct ProductReport {
  std::string product;
  std::string product_label;
  std::string report_type;
  // Kept as text, with no date parsing here.
  std::string generated_at;
  std::vector<ReportSection> sections;
  std::int32_t tier_level = 0;
  std::string tier_name;
  bool operator==(const ProductReport&) const = default;
};

struct Insight {
  std::string id;
  std::string category;
  std::string title;
  std::string description;
  std::string product;
  std::string impact;
  // Empty means no suggestion, which stays distinct from a suggestion with empty text.
  std::optional<std::string> suggested_action;
  bool operator==(const Insight&) const = default;
};

struct AuthUser {
  std::string id;
  std::string email;
  std::string first_name;
  std::string last_name;
  // Either client member may be set without the other; nothing here ties the two together.
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  bool operator==(const AuthUser&) const = default;
};

// The initialisers also serve as the fallbacks of lead_from_json, so they are part of how an
// answer is read.
struct Lead {
  std::string id;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string source = "website";
  std::string status = "new";
  std::int32_t score = 0;
  // The defaulted comparison is exact for this double, and a NaN makes a lead unequal even to
  // itself.
  double value = 0;
  std::string notes;
  std::string product = "pipewise";
  std::string site;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Lead&) const = default;
};

// alert_from_json fills this struct by position. All four members are text, so reordering them
// would still compile but put values in the wrong places.
struct Alert {
  std::string severity;
  std::string message;
  std::string product;
  std::string timestamp;
  bool operator==(const Alert&) const = default;
};

// Filled by position in metric_from_json, so the member order must match the order of the values
// there.
struct Metric {
  std::string label;
  // Text, not a number: an answer with `"value": 42` gives no metric, since a member of the wrong
  // type counts as absent.
  std::string value;
  // Empty when the answer gives no usable number, which keeps "no change known" apart from a
  // change of 0.
  std::optional<double> change;
  std::string period;
  std::string product;
  bool operator==(const Metric&) const = default;
};

// Also filled by position from five texts; the compiler would not notice two swapped members.
struct ActivityItem {
  std::string id;
  std::string product;
  std::string event_type;
  std::string summary;
  std::string occurred_at;
  bool operator==(const ActivityItem&) const = default;
};

// A specialisation must be declared before the first use that would instantiate the general
// template, so the tables stay in the header ahead of the functions.
template <>
struct RecordInfo<ReportSection> {
  static constexpr std::string_view name = "ReportSection";
  // The keys are written out as strings, so renaming a C++ member leaves the JSON unchanged. The
  // last two entries use `defaulted` and have plain defaults in the struct: false and empty text.
  static constexpr auto fields = std::make_tuple(
      field("title", &ReportSection::title), field("content_type", &ReportSection::content_type),
      field("data", &ReportSection::data), defaulted("locked", &ReportSection::locked),
      defaulted("tier_required", &ReportSection::tier_required));
};

// The `sections` entry relies on the ReportSection table above for its elements, so a change there
// also changes the report's JSON.
template <>
struct RecordInfo<ProductReport> {
  static constexpr std::string_view name = "ProductReport";
  static constexpr auto fields = std::make_tuple(
      field("product", &ProductReport::product), field("product_label", &ProductReport::product_label),
      field("report_type", &ProductReport::report_type), field("generated_at", &ProductReport::generated_at),
      field("sections", &ProductReport::sections), defaulted("tier_level", &ProductReport::tier_level),
      defaulted("tier_name", &ProductReport::tier_name));
};

template <>
struct RecordInfo<Insight> {
  static constexpr std::string_view name = "Insight";
  static constexpr auto fields = std::make_tuple(
      field("id", &Insight::id), field("category", &Insight::category), field("title", &Insight::title),
      field("description", &Insight::description), field("product", &Insight::product),
      field("impact", &Insight::impact), field("suggested_action", &Insight::suggested_action));
};

template <>
struct RecordInfo<AuthUser> {
  static constexpr std::string_view name = "AuthUser";
  static constexpr auto fields = std::make_tuple(
      field("id", &AuthUser::id), field("email", &AuthUser::email), field("first_name", &AuthUser::first_name),
      field("last_name", &AuthUser::last_name), field("client_id", &AuthUser::client_id),
      field("client_name", &AuthUser::client_name));
};

// Writing forms (the interface and the cache hand these on in declared order).
template <>
struct RecordInfo<Lead> {
  static constexpr std::string_view name = "Lead";
  static constexpr auto fields = std::make_tuple(
      field("id", &Lead::id), field("name", &Lead::name), field("email", &Lead::email), field("phone", &Lead::phone),
      field("company", &Lead::company), field("source", &Lead::source), field("status", &Lead::status),
      field("score", &Lead::score), field("value", &Lead::value), field("notes", &Lead::notes),
      field("product", &Lead::product), field("site", &Lead::site), field("created_at", &Lead::created_at),
      field("updated_at", &Lead::updated_at));
};

// alert_from_json does not consult this table, so a renamed key has to be changed in both places.
template <>
struct RecordInfo<Alert> {
  static constexpr std::string_view name = "Alert";
  static constexpr auto fields =
      std::make_tuple(field("severity", &Alert::severity), field("message", &Alert::message),
                      field("product", &Alert::product), field("timestamp", &Alert::timestamp));
};

template <>
struct RecordInfo<Metric> {
  static constexpr std::string_view name = "Metric";
  static constexpr auto fields =
      std::make_tuple(field("label", &Metric::label), field("value", &Metric::value), field("change", &Metric::change),
                      field("period", &Metric::period), field("product", &Metric::product));
};

template <>
struct RecordInfo<ActivityItem> {
  static constexpr std::string_view name = "ActivityItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &ActivityItem::id), field("product", &ActivityItem::product),
      field("event_type", &ActivityItem::event_type), field("summary", &ActivityItem::summary),
      field("occurred_at", &ActivityItem::occurred_at));
};

// A list of sections from a parsed value or from the cache's `sections` text.
Result<std::vector<ReportSection>> parse_report_sections(const json& value);
Result<std::vector<ReportSection>> parse_report_sections_text(std::string_view text);
std::string serialize_report_sections(const std::vector<ReportSection>& sections);

Result<ProductReport> parse_product_report(const json& value);
// Gives one Result for the whole list, unlike the lenient list functions below, which drop single
// elements.
Result<std::vector<Insight>> parse_insights(const json& value);

json auth_user_to_json(const AuthUser& user);
Result<AuthUser> auth_user_from_json(const json& value);

// Key-by-key extraction; never fails.
Lead lead_from_json(const json& value);
// Empty unless severity, message and product are all present as text.
std::optional<Alert> alert_from_json(const json& value);
// Needs label, value, period and product; `change` may be missing.
std::optional<Metric> metric_from_json(const json& value);
// All five members are required.
std::optional<ActivityItem> activity_item_from_json(const json& value);

// The member `key` of `answer` as a list of extracted records: a missing or non-array member
// is an empty list, and elements that give no record are dropped.
std::vector<Lead> leads_from_json(const json& answer, std::string_view key);
std::vector<Alert> alerts_from_json(const json& answer, std::string_view key);
std::vector<Metric> metrics_from_json(const json& answer, std::string_view key);
std::vector<ActivityItem> activity_from_json(const json& answer, std::string_view key);

}  // namespace orlo::records
