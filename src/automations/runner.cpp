/*
 * Runs one automation from start to end and records the run. execute_automation marks the
 * automation as running, writes a run row, carries out the actions in order, then completes the
 * row and updates the automation's run count. The database lock is held in two short blocks,
 * before and after the actions but not during them, so a slow action does not block other database
 * users. An automation-run event is emitted after each of the two blocks.
 */
#include "automations/runner.hpp"

#include "automations/actions.hpp"
#include "automations/state.hpp"
#include "db/db_state.hpp"
#include "shell/app.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace orlo::automations {

namespace {

using json = nlohmann::json;

// Marks an automation as running for the life of the guard; none when it already is.
class RunningMark {
 public:
  // insert checks and adds in one step under the lock, so of two simultaneous callers only one
  // gets a mark. Without engine state there is no set to record in, and the mark handed out does
  // nothing.
  static std::optional<RunningMark> take(AutomationEngineState* engine, const std::string& id) {
    if (!engine) return RunningMark(nullptr, id);
    std::lock_guard lk(engine->running_mu);
    if (!engine->running.insert(id).second) return std::nullopt;
    return RunningMark(engine, id);
  }
  // The source gives up its engine pointer, so its destructor no longer erases the id; otherwise
  // moving the mark out of take would end it at once.
  RunningMark(RunningMark&& o) noexcept : engine_(std::exchange(o.engine_, nullptr)), id_(std::move(o.id_)) {}
  RunningMark& operator=(RunningMark&&) = delete;
  ~RunningMark() {
    if (!engine_) return;
    std::lock_guard lk(engine_->running_mu);
    engine_->running.erase(id_);
  }

 private:
  RunningMark(AutomationEngineState* engine, std::string id) : engine_(engine), id_(std::move(id)) {}
  AutomationEngineState* engine_;
  std::string id_;
};

}  // namespace

// A failed action is not an error result: the caller gets a result object with the status "failed"
// and the error in it. An error result means that the automation was already running or that a
// database step failed.
Result<json> execute_automation(shell::App& app, const records::Automation& automation) {
  // Declared before the mark, so it is still held when the mark's destructor uses the engine, on
  // early returns too.
  auto engine = app.try_state<AutomationEngineState>();
  auto mark = RunningMark::take(engine.get(), automation.id);
  if (!mark) return fail("Automation is already running: " + automation.name);

  auto& db = app.state<DbState>();
  const std::string run_id = uuid_v4();
  const std::string started_at = utc_now_rfc3339();
  {
    ORLO_TRY(auto conn, db.conn.lock());
    if (Status s = db::run_with_optional_texts(
            *conn, "INSERT INTO automation_runs (id, automation_id, started_at, status, result_json) VALUES (?1, ?2, ?3, ?4, ?5)",
            {run_id, automation.id, started_at, "running", "{}"});
        !s)
      return std::move(s).take_error();
    // Stamped before any action runs: should the run fail to finish, its schedule still counts
    // from this run instead of firing the same side effects again at the next check.
    if (Status s = db::run_with_optional_texts(*conn, "UPDATE automations SET last_run = datetime('now') WHERE id = ?1",
                                               {automation.id});
        !s)
      return std::move(s).take_error();
  }
  app.emit("automation-run", json{{"automation_id", automation.id}, {"run_id", run_id}, {"status", "running"}});

  json outcomes = json::array();
  std::optional<std::string> run_error;
  // The first failure ends the run: with three actions of which the second fails, outcomes holds
  // entry 0 as success and entry 1 as error, and the third never starts.
  for (std::size_t i = 0; i < automation.actions.size(); ++i) {
    const auto& action = automation.actions[i];
    auto r = execute_automation_action(app, action);
    if (r) {
      outcomes.push_back({{"action_index", i}, {"action_type", action.type}, {"status", "success"}, {"result", *r}});
      continue;
    }
    outcomes.push_back({{"action_index", i}, {"action_type", action.type}, {"status", "error"}, {"error", r.error()}});
    run_error = r.error();
    break;
  }
  std::string result_json;
  // dump throws on text that is not valid UTF-8; an empty list is then stored instead, so the row
  // can still be completed.
  try {
    result_json = outcomes.dump();
  } catch (const json::exception&) {
    result_json = "[]";
  }
  const std::string status = run_error ? "failed" : "completed";
  {
    ORLO_TRY(auto conn, db.conn.lock());
    // In the form of started_at, so the page can take one from the other for the run's length.
    const std::string completed_at = utc_now_rfc3339();
    if (Status s = db::run_with_optional_texts(*conn,
                                               "UPDATE automation_runs SET completed_at = ?1, status = ?2, "
                                               "result_json = ?3, error = ?4 WHERE id = ?5",
                                               {completed_at, status, result_json,
                                                run_error ? std::optional<std::string_view>(*run_error) : std::nullopt,
                                                run_id});
        !s)
      return std::move(s).take_error();
    // Failed runs are counted as well, and last_run moves from the start of the run to its end.
    if (Status s = db::run_with_optional_texts(
            *conn, "UPDATE automations SET last_run = datetime('now'), run_count = run_count + 1 WHERE id = ?1",
            {automation.id});
        !s)
      return std::move(s).take_error();
  }
  json result = {{"run_id", run_id},
                 {"status", status},
                 {"actions", outcomes},
                 {"error", run_error ? json(*run_error) : json(nullptr)}};
  app.emit("automation-run",
           json{{"automation_id", automation.id}, {"run_id", run_id}, {"status", status}, {"result", result}});
  return result;
}

}  // namespace orlo::automations
