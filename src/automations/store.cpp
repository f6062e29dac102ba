/*
 * Turns rows of the automation tables into records. The queries for automations share one column
 * list, which the row reader takes apart by position. Stored JSON that cannot be parsed does not
 * cost the row: the automation is still listed, with a stand-by trigger type or without actions.
 */
#include "automations/store.hpp"

#include "db/row_mapping.hpp"

namespace orlo::automations {

namespace {

// The order here is the contract with automation_from_row, which reads by index; a new column goes
// at the end, or the indexes there move too.
constexpr std::string_view kColumns =
    "SELECT id, name, description, trigger_data, actions_data, enabled, last_run, run_count, created_at, site "
    "FROM automations";

// `rest` has to begin with a space, as it is joined directly to the table name.
std::string select_automations(std::string_view rest) {
  std::string sql(kColumns);
  sql += rest;
  return sql;
}

}  // namespace

Result<Automation> automation_from_row(const db::Statement& st) {
  Automation a;
  ORLO_TRY(a.id, st.required_text(0));
  ORLO_TRY(a.name, st.required_text(1));
  ORLO_TRY(a.description, st.required_text(2));
  ORLO_TRY(std::string trigger, st.required_text(3));
  if (auto t = records::parse_automation_trigger(trigger))
    a.trigger = std::move(t).value();
  else
    a.trigger = {std::string(kUnreadableTriggerType), nlohmann::json::object()};
  ORLO_TRY(std::string actions, st.required_text(4));
  a.actions = records::parse_automation_actions(actions).value_or({});
  ORLO_TRY(std::int32_t enabled, st.required_i32(5));
  a.enabled = enabled != 0;
  // NULL becomes an empty optional, which the schedule rule takes as never run and therefore due.
  ORLO_TRY(a.last_run, st.optional_text(6));
  ORLO_TRY(a.run_count, st.required_i32(7));
  ORLO_TRY(a.created_at, st.required_text(8));
  a.site = st.text_or_empty(9);
  return a;
}

// The caller's SELECT has to give id, automation_id, started_at, completed_at, status,
// result_json, error in this order.
Result<AutomationRun> automation_run_from_row(const db::Statement& st) {
  AutomationRun r;
  ORLO_TRY(r.id, st.required_text(0));
  ORLO_TRY(r.automation_id, st.required_text(1));
  ORLO_TRY(r.started_at, st.required_text(2));
  ORLO_TRY(r.completed_at, st.optional_text(3));
  ORLO_TRY(r.status, st.required_text(4));
  ORLO_TRY(r.result_json, st.required_text(5));
  ORLO_TRY(r.error, st.optional_text(6));
  return r;
}

// The order is also the order in which one scheduler tick runs what is due.
Result<std::vector<Automation>> list_automations(db::Connection& conn) {
  ORLO_TRY(db::Statement st, conn.prepare(select_automations(" ORDER BY created_at DESC")));
  return db::collect_mappable<Automation>(st, [](const db::Statement& s) { return automation_from_row(s); });
}

Result<Automation> load_automation(db::Connection& conn, std::string_view id) {
  ORLO_TRY(db::Statement st, conn.prepare(select_automations(" WHERE id = ?1")));
  if (Status s = st.bind_text(1, id); !s) return std::move(s).take_error();
  ORLO_TRY(bool row, st.step());
  // A step without a row is no database error, so it is turned into one here.
  if (!row) return fail("Query returned no rows");
  return automation_from_row(st);
}

}  // namespace orlo::automations
