#include "core/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "account/authorized.hpp"
#include "account/background.hpp"
#include "account/session.hpp"
#include "account/state.hpp"
#include "account/sync_state.hpp"
#include "account/telemetry.hpp"
#include "admin/client.hpp"
#include "automations/custom_files.hpp"
#include "automations/events.hpp"
#include "automations/scheduler.hpp"
#include "automations/state.hpp"
#include "chat/approval_state.hpp"
#include "chat/planner_state.hpp"
#include "core/speech_cache.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/retention.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "jobs/worker.hpp"
#include "local_llm/status.hpp"
#include "mcp/state.hpp"
#include "mcp/store_wait.hpp"
#include "mcp/sync.hpp"
#include "relay/spawn.hpp"
#include "relay/state.hpp"
#include "shell/store.hpp"
#include "speech/download.hpp"
#include "speech/state.hpp"
#include "tasks/manager.hpp"
#include "tasks/state.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/replace_file.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/text.hpp"
#include "voice/speaker_id.hpp"
#include "voice/state.hpp"
#include "webhooks/dispatch.hpp"
#include "webhooks/registry.hpp"
#include "webhooks/relay_start.hpp"
#include "webhooks/state.hpp"

namespace orlo::core {

namespace fs = std::filesystem;

namespace {

// Opens and prepares the cache: pragmas, schema, then retention under the database lock.
Result<std::shared_ptr<DbState>> prepare_cache(const fs::path& data_dir) {
  ORLO_TRY(db::Connection conn, db::open_cache(data_dir));
  if (Status s = db::create_schema(conn); !s)
    return fail("failed to open " + (data_dir / db::kCacheFileName).string() + ": " + s.error());
  auto state = std::make_shared<DbState>(std::move(conn));
  {
    auto guard = state->conn.lock();
    if (guard) {
      // Failures do not stop the start; they are logged so that a cache that never shrinks
      // can be explained.
      auto retention = db::prune_old_rows(**guard, std::chrono::system_clock::now());
      for (const auto& e : retention.errors) logger("setup")->warn("[setup] Cache retention failed: {}", e);
      for (const auto& e : db::checkpoint_and_vacuum(**guard))
        logger("setup")->warn("[setup] Cache compaction failed: {}", e);
      prune_speech_cache(data_dir / "tts-cache");
    }
  }
  return state;
}

// The store of the telemetry device identifier.
constexpr const char* kTelemetryStoreFile = "orlo-settings.json";

// Both settings stores are opened before anything else uses them, so that a file that cannot
// be read is reported at start. A store whose content is not a JSON object opens empty and says
// so itself. One that cannot be read at all (no permission, or a folder, a named pipe or another
// file that is not a regular one in its place, which the opening does not wait on) is not
// replaced, since what it holds is unknown: its settings read as their defaults and saves fail
// with the reason, each opening trying again, until it can be read.
void open_settings_stores(shell::App& app, const fs::path& data_dir) {
  // A kill during a save may leave its new file under its hidden name; this start is the only
  // writer now. Those of the user's folders are known only from the notes of pending names.
  const fs::path pending = data_dir / "pending-writes";
  if (const std::size_t removed = remove_pending_names(pending); removed > 0)
    logger("setup")->info("[setup] tidied {} entries that interrupted writes left", removed);
  if (Status s = note_pending_names_in(pending); !s)
    logger("setup")->warn("[setup] {} cannot be used: {}", pending.string(), s.error());
  shell::remove_interrupted_writes(data_dir, [](std::string_view name) {
    return name == db::kSettingsFile || name == kTelemetryStoreFile;
  });
  for (const char* name : {db::kSettingsFile, kTelemetryStoreFile})
    if (auto store = shell::open_store(app, name); !store)
      logger("setup")->warn(
          "[setup] Settings store unavailable: {}; its settings read as their defaults and are not "
          "saved until it can be read",
          store.error());
}

// The telemetry device identifier kept under `device_id` in orlo-settings.json: a stored text
// is used unchanged, anything else is replaced by a new UUID, which is stored and saved. When
// the file cannot be opened, a fresh identifier serves this run only.
std::string telemetry_device_id(shell::App& app) {
  auto store = shell::open_store(app, kTelemetryStoreFile);
  if (!store) return uuid_v4();
  std::string id = db::device_id_in(**store);
  (void)(*store)->save();  // a failed save is ignored
  return id;
}

// The relay asks the account for a new token after the relay refused one, as an authorised
// request would. A refused refresh ends the session, as the check of the stored session does:
// the page hears that it expired, and the relay, which follows the session, stops.
void link_relay_to_account(shell::App& app) {
  app.state<relay::RelayState>().refresh_token = [](shell::App& a, const std::string& rejected) {
    const std::uint64_t generation = account::account_state(a).generation.load();
    auto outcome = account::refresh_session(a, db::get_api_base_url(a), rejected, generation);
    // Only the session whose token was refused ends, not one begun meanwhile.
    if (outcome.kind == account::RefreshKind::Refused) account::expire_session(a, generation);
    return outcome.kind == account::RefreshKind::Ok;
  };
}

}  // namespace

Status setup_app(shell::App& app) {
  ORLO_TRY(fs::path data_dir, app.app_data_dir());
  if (Status s = shell::create_private_dirs(data_dir); !s) return s;
  // User data: the directory is the owner's alone, also when an earlier version made it.
  std::error_code ec;
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);

  ORLO_TRY(std::shared_ptr<DbState> db_state, prepare_cache(data_dir));
  app.manage(db_state);

  open_settings_stores(app, data_dir);
  automations::remove_interrupted_custom_writes(app);

  // The secrets the program holds are masked in every line from the start: the build's own and
  // the admin key of the environment at once, the stored ones and the webhooks' as soon as they
  // are read (lines wait for them meanwhile).
  if (const char* admin_key = std::getenv(admin::kApiKeyEnv)) remember_secret(admin_key);
  db::start_secret_learning(app);
  db::start_credential_migration(app);

  app.manage(std::make_shared<mcp::McpState>());
  app.manage(std::make_shared<automations::AutomationEngineState>());
  app.manage(std::make_shared<chat::ApprovalQueueState>());
  app.manage(std::make_shared<webhooks::WebhookState>());
  app.manage(std::make_shared<speech::SttState>());
  app.manage(std::make_shared<voice::VoiceProfileState>());
  auto sync_mode = std::make_shared<account::SyncModeState>();
  sync_mode->interval_secs = static_cast<std::uint64_t>(build_config().sync_normal_interval.count());
  app.manage(sync_mode);
  app.manage(std::make_shared<chat::PlannerState>());
  app.manage(std::make_shared<voice::KokoroState>());
  app.manage(voice::load_speaker_embedding(app));
  app.manage(std::make_shared<relay::RelayState>());
  app.manage(std::make_shared<tasks::TaskManagerState>());

  // Subsystems learn of each other's events through the hub, not by calling each other.
  automations::subscribe_to_events(app);
  webhooks::subscribe_to_events(app);
  relay::subscribe_to_events(app);
  tasks::subscribe_to_events(app);
  tasks::link_to_tools(app);
  link_relay_to_account(app);

  // A voice profile without its speaker embedding asks for one, once, in the background.
  app.runtime().spawn([handle = app.handle()] { voice::ensure_neural_embedding(*handle); });

  tasks::fail_interrupted_tasks(app);
  speech::clean_up_interrupted_downloads(app, speech::model_catalog());

  account::start_background_sync_loop(app);
  account::start_token_keepalive_loop(app);
  automations::start_automation_scheduler(app);
  jobs::start_job_worker(app);

  // The relay connects only for users who receive webhooks through it.
  webhooks::start_relay_for_incoming_webhooks(app);

  // The enabled tool servers start 3 s after launch; those whose stored credentials are not read
  // yet start once they are.
  mcp::start_waiting_servers_once_the_store_is_read(app);
  mcp::start_mcp_servers_on_launch(app);

  account::set_telemetry_identity(account::IdentityField::AppVersion, app.context().version.value_or("unknown"));
  account::set_telemetry_identity(account::IdentityField::Platform, "linux");
  account::set_telemetry_identity(account::IdentityField::DeviceId, telemetry_device_id(app));

  // The local model server's status, reported once; nobody waits for it.
  app.runtime().spawn([handle = app.handle()] { local_llm::report_ollama_status(*handle); });
  return {};
}

}  // namespace orlo::core
