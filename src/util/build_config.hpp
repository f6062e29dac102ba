#pragma once
// Every time-out, interval, retry schedule and outside origin of the program, in one place,
// with the values the program ships with. Tests may shorten or redirect them before use; the
// program itself never reads them from the environment.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The integration client configuration comes from the build as string macros; a build that
// does not give one has the empty text.
#ifndef ORLO_SLACK_CLIENT_ID
#define ORLO_SLACK_CLIENT_ID ""
#endif
#ifndef ORLO_SLACK_CLIENT_SECRET
#define ORLO_SLACK_CLIENT_SECRET ""
#endif
#ifndef ORLO_MICROSOFT_CLIENT_ID
#define ORLO_MICROSOFT_CLIENT_ID ""
#endif
#ifndef ORLO_MICROSOFT_CLIENT_SECRET
#define ORLO_MICROSOFT_CLIENT_SECRET ""
#endif
#ifndef ORLO_GOOGLE_CLIENT_ID
#define ORLO_GOOGLE_CLIENT_ID ""
#endif
#ifndef ORLO_GOOGLE_CLIENT_SECRET
#define ORLO_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef ORLO_GOOGLE_PROJECT_ID
#define ORLO_GOOGLE_PROJECT_ID ""
#endif

namespace orlo {

struct BuildConfig {
  // The maker's web service.
  std::string maker_domain = "vantel.ca";
  std::string service_origin = "https://app.vantel.ca";  // default backend base URL
  std::string cdn_origin = "https://cdn.vantel.ca";
  std::string update_endpoint = "https://releases.vantel.ca/orlo-desktop/{{target}}/{{current_version}}";
  // minisign public key (base64 of the two-line public key text) that verifies updates. Only the
  // public half is kept in the project; the secret half is never committed.
  std::string update_pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjRGNEU5MzAwMkVEOUNCMgpSV1N5bk8wQ01PbjA5THJDblY2"
      "KzlBWHl5Z2ZwRUNzekNMSm5TUEV0QllFcktjaGIxc2kzY2Vpdgo=";
  // An update package download that brings nothing for this long is given up (a stalled host).
  std::chrono::milliseconds update_download_idle_timeout{60'000};
  // The lowest rate of the update package, speech model and model server installer downloads,
  // over each one's idle time-out: a host that trickles bytes is given up too (bytes a second).
  std::size_t download_min_rate = 1024;

  // Telemetry.
  std::chrono::milliseconds telemetry_flush_delay{10'000};
  std::chrono::milliseconds telemetry_timeout{10'000};

  // Slack's OAuth token exchange.
  std::string slack_token_endpoint = "https://slack.com/api/oauth.v2.access";

  // Google's OAuth 2.0 addresses, written into the Google client file for tool servers.
  std::string google_auth_uri = "https://accounts.google.com/o/oauth2/auth";
  std::string google_token_uri = "https://oauth2.googleapis.com/token";
  std::string google_certs_url = "https://www.googleapis.com/oauth2/v1/certs";

  // The integration client configuration: the registrations of the program's OAuth
  // applications at Slack, Microsoft Graph and Google. They are supplied by the build
  // (-DORLO_SLACK_CLIENT_ID=\"...\" and the like in CMAKE_CXX_FLAGS), never written here;
  // an unconfigured build has empty values.
  std::string slack_client_id = ORLO_SLACK_CLIENT_ID;
  std::string slack_client_secret = ORLO_SLACK_CLIENT_SECRET;
  std::string microsoft_client_id = ORLO_MICROSOFT_CLIENT_ID;
  std::string microsoft_client_secret = ORLO_MICROSOFT_CLIENT_SECRET;
  std::string google_client_id = ORLO_GOOGLE_CLIENT_ID;
  std::string google_client_secret = ORLO_GOOGLE_CLIENT_SECRET;
  std::string google_project_id = ORLO_GOOGLE_PROJECT_ID;

  // Settings-store files are saved this long after their last change; a save that failed
  // (a full disk) is tried again this long after the failure, until it is written.
  std::chrono::milliseconds store_save_delay{100};
  std::chrono::milliseconds store_save_retry{5'000};

  // Chat orchestration: how long a tool call waits for the user's approval, and how often the
  // waiting call looks at the approval queue.
  std::chrono::milliseconds approval_timeout{300'000};
  // At quit: how long the program waits for its threads before it ends anyway.
  std::chrono::milliseconds quit_deadline{3'000};
  std::chrono::milliseconds approval_poll_interval{500};
  // A Stop for a conversation whose turn has not reached the program yet stops that turn when
  // it arrives this soon after.
  std::chrono::milliseconds early_cancel_window{2'000};
  // Credential store users wait at most this long for the start-up migration.
  std::chrono::milliseconds keystore_migration_wait{10'000};
  // At start the secrets of the credential store are learnt for masking within this time; log
  // lines wait for them until then.
  std::chrono::milliseconds secret_learning_bound{5'000};
  // Page calls, in either host: the arguments of one call may hold this many JSON values (the
  // body size limit is for large strings such as images, not for millions of small values).
  std::size_t page_call_max_values = 1'000'000;

  // Loopback host.
  // Connections open at once (fewer when the process may open few files); at the cap a new
  // connection replaces the oldest one that serves no authorised call.
  std::size_t loopback_max_connections = 128;
  // A connection must send a complete request header this soon after it opens or after its
  // previous answer; an idle or trickling connection is then closed.
  std::chrono::milliseconds loopback_request_timeout{5'000};
  // An authorised request's body must arrive, and an answer be taken by the client, this soon.
  std::chrono::milliseconds loopback_transfer_timeout{60'000};
  // Events not yet taken by an event socket: each is held once for every socket, and a socket
  // further behind than either bound is dropped. A streamed reply is one event per piece, and a
  // model that sends its reply at once puts tens of thousands of them ahead of the socket's
  // writer: the count only stops a socket that reads nothing from holding memory through many
  // small events (the byte bound covers large ones).
  std::size_t loopback_event_backlog_messages = 250'000;
  std::size_t loopback_event_backlog_bytes = 32ull * 1024 * 1024;
  // An event socket on which nothing has been written or received for this long is closed; a
  // ping goes out at half of it (the page answers pings by itself).
  std::chrono::milliseconds loopback_event_idle_timeout{300'000};
  // A page whose event socket dropped gets what it missed when it is back within this long.
  std::chrono::milliseconds loopback_event_resume_window{30'000};
  // Outgoing HTTP (util/http): the bounds of a request that sets none of its own. Streams set
  // an idle time-out instead of the total one.
  std::chrono::milliseconds http_connect_timeout{10'000};
  std::chrono::milliseconds http_timeout{120'000};
  // The largest answer the HTTP client keeps in memory, after decompression, unless the
  // caller sets its own bound.
  std::size_t http_max_body = 32 * 1024 * 1024;
  // Bounds of one streamed model reply (local or cloud): a line, all bytes, and its length in
  // time (the idle time-out alone is reset by every keep-alive).
  std::size_t stream_max_line = 8 * 1024 * 1024;
  std::size_t stream_max_bytes = 256 * 1024 * 1024;
  std::chrono::milliseconds stream_max_duration{30 * 60 * 1000};
  // Rounds of tool calls one chat turn may make before it is stopped.
  std::size_t max_tool_rounds = 50;
  // Account, sync and telemetry.
  std::chrono::milliseconds device_register_timeout{10'000};
  std::chrono::milliseconds device_deactivate_timeout{5'000};
  std::chrono::milliseconds feedback_timeout{10'000};
  // The background sync: first run after start, then the interval that the page's mode picks.
  std::chrono::milliseconds sync_first_delay{5'000};
  std::chrono::seconds sync_normal_interval{900};
  std::chrono::seconds sync_active_interval{120};
  // A full sync reads this many parts at once after the client list (1: one after another),
  // and tells the page which part it is on at most this often (and whenever the part changes).
  std::size_t sync_parallel_reads = 4;
  std::chrono::milliseconds sync_progress_interval{500};
  // The token keepalive: first refresh after both waits, then one every interval.
  std::chrono::milliseconds keepalive_first_delay{60'000};
  std::chrono::milliseconds keepalive_interval{2'700'000};
  // A refresh the service answered "later" (408, 429, a server error) is tried again after its
  // Retry-After, at most the bound, or after the wait when it gave none or gave no answer; never
  // sooner than the floor, whatever the Retry-After says, and each repeat waits twice as long
  // (up to the bound).
  std::chrono::milliseconds refresh_retry_wait{60'000};
  std::chrono::milliseconds refresh_retry_floor{5'000};
  std::chrono::milliseconds refresh_retry_max{600'000};

  // Local model engines: the local model server's fixed origin, the liveness probe's limit,
  // the transcript clean-up's request limit, the wait for a started server, and the server's
  // Linux installer with the SHA-256 it must have before it is run (empty: never run). The
  // model list has the generic request bound; a chat reply has the bounds of a streamed reply.
  std::string ollama_origin = "http://localhost:11434";
  std::chrono::milliseconds ollama_probe_timeout{2'000};
  std::chrono::milliseconds ollama_cleanup_timeout{8'000};
  // The set-up's model pull and installer download may take hours on a slow line: they end
  // only when nothing has arrived for this long, never on their length.
  std::chrono::milliseconds ollama_download_idle_timeout{300'000};
  std::chrono::milliseconds ollama_start_pause{1'000};
  int ollama_start_attempts = 30;
  // A command-line agent's whole run, and how long it may stay silent.
  std::chrono::milliseconds cli_agent_timeout{1'800'000};
  std::chrono::milliseconds cli_agent_idle_timeout{300'000};
  // A streamed model reply (a cloud one or the local model server's) that sends nothing for
  // this long is given up.
  std::chrono::milliseconds model_reply_idle_timeout{300'000};
  // The installer's run downloads the server (over a gigabyte): it ends when it has written
  // nothing for this long, and only a run of a whole day is cut on its length.
  std::chrono::milliseconds ollama_install_idle_timeout{600'000};
  std::chrono::milliseconds ollama_install_max_duration{86'400'000};
  std::string ollama_installer_url = "https://ollama.com/install.sh";
  std::string ollama_installer_sha256;

  // Cloud model providers: the fixed endpoints of the Anthropic Messages API and of the OpenAI
  // chat-completion API (used when a provider has no URL of its own).
  std::string anthropic_messages_url = "https://api.anthropic.com/v1/messages";
  std::string openai_chat_url = "https://api.openai.com/v1/chat/completions";
  // Built-in tools: a shell command's time limit and the output kept of each of its two
  // streams; the largest file the read tool hands to a model.
  std::chrono::milliseconds tool_command_timeout{300'000};
  std::size_t tool_command_output_max_bytes = 1024 * 1024;
  std::size_t tool_read_file_max_bytes = 8 * 1024 * 1024;

  // Remote jobs: the worker's first cycle after start, the wait before every later cycle, the
  // limit of each request to the job queue, and how often a final report is tried (with the
  // pause between tries) before the job counts as not reported.
  std::chrono::milliseconds job_worker_start_delay{15'000};
  std::chrono::milliseconds job_worker_interval{10'000};
  std::chrono::milliseconds job_request_timeout{10'000};
  int job_report_attempts = 3;
  std::chrono::milliseconds job_report_retry_delay{2'000};

  // MCP tool servers: the wait for one answer line of a child server, the wait for the
  // message endpoint of an event-stream server, the delay of the start at launch, where
  // missing shipped server scripts are fetched from, and the SHA-256 digest (lower-case hex)
  // of every script that may be fetched, by file name. A script without a digest here is
  // never fetched.
  std::chrono::milliseconds mcp_response_timeout{30'000};
  // How long a streamable HTTP tool server may be quiet before it is pinged to learn that it is
  // still there (one that is gone is then reported ended).
  std::chrono::milliseconds mcp_liveness_interval{15'000};
  std::chrono::milliseconds mcp_endpoint_timeout{10'000};
  std::chrono::milliseconds mcp_launch_delay{3'000};
  std::string mcp_script_release_base = "https://releases.vantel.ca/releases/orlo-desktop/mcp-servers";
  std::map<std::string, std::string> mcp_script_digests;
  // A script download is given up when it brings nothing, or fewer than `download_min_rate`
  // bytes a second, for this long; a steady one takes as long as it needs.
  std::chrono::milliseconds mcp_script_download_idle_timeout{60'000};

  // Speech recognition and model downloads. The sherpa-onnx libraries' folder (empty: beside
  // the executable, then the project's install folder); the pause of `speech_restart`; the
  // model downloads' connection and whole-request time-outs (from `cdn_origin`
  // + "/orlo-desktop/models"); the most bytes one model download may bring, and the most
  // bytes and entries one unpacked archive may write.
  std::string sherpa_onnx_dir;
  std::chrono::milliseconds speech_restart_pause{100};
  std::chrono::milliseconds model_download_connect_timeout{30'000};
  std::chrono::milliseconds model_download_timeout{1'800'000};
  // A download that brings nothing for this long is given up (a stalled host).
  std::chrono::milliseconds model_download_idle_timeout{60'000};
  std::size_t model_download_max_bytes = 4ull * 1024 * 1024 * 1024;
  std::size_t model_extract_max_bytes = 8ull * 1024 * 1024 * 1024;
  // A model unpacks to at most this many times its catalogue size (at least 64 MiB).
  std::size_t model_extract_size_factor = 4;
  std::size_t model_extract_max_entries = 100'000;
  // A model's files lie a few folders deep; an entry deeper than this is refused.
  std::size_t model_extract_max_depth = 32;

  // Voice output: the cloud speech service (speech and voice cloning).
  std::string elevenlabs_origin = "https://api.elevenlabs.io";
  // Device relay: the waits between connection attempts (the last one repeats), the wait while
  // no access token is stored, the heartbeat period, the bound of one connection attempt (name
  // resolution, TCP, TLS and the upgrade together), how long an open connection may receive
  // nothing (a ping goes out at half of it; a write gets as long), and the largest frame read.
  std::vector<std::chrono::milliseconds> relay_backoff{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                       std::chrono::seconds(5),  std::chrono::seconds(10),
                                                       std::chrono::seconds(30), std::chrono::seconds(60)};
  std::chrono::milliseconds relay_token_wait{10'000};
  std::chrono::milliseconds relay_heartbeat_interval{30'000};
  std::chrono::milliseconds relay_connect_timeout{30'000};
  std::chrono::milliseconds relay_idle_timeout{60'000};
  std::size_t relay_max_frame_bytes = 16ull * 1024 * 1024;
  // A connection that stays up this long counts as a success (the waits start again from the
  // first); each wait is shortened by a random part of up to `relay_backoff_jitter_percent` of it.
  std::chrono::milliseconds relay_stable_after{30'000};
  std::size_t relay_backoff_jitter_percent = 20;
  // Warnings caused by the relay's frames: at most this many lines per interval, then one count.
  std::size_t relay_warning_lines = 5;
  std::chrono::milliseconds relay_warning_interval{10'000};
  // The most nonces of sealed payloads the ledger keeps per payload key (taken and sealed
  // together): at about 25 bytes each in the cache, 16 Mi of them are some 400 MB, and a relay
  // that carries one sealed payload a second reaches it after half a year. A key whose ledger
  // is full takes and seals nothing more until the user sets a new one.
  std::size_t relay_nonce_ledger_max = 16ull * 1024 * 1024;
  // Workspace and documents: the most output one git run may print (both streams), and the
  // folder under which the application table's paths ("/Applications/...") are looked up
  // (empty: as written, from the file-system root).
  std::size_t git_output_limit = 256ull * 1024 * 1024;
  // How long one git run may take.
  std::chrono::milliseconds git_timeout{120'000};
  std::string apps_root;
  // Administration console: the intelligence service's address when the settings name none,
  // the bound of one administration GET or DELETE, of one POST (administration or
  // intelligence), and of the reachability probe of a service address.
  std::string admin_intelligence_origin = "http://127.0.0.1:65432";
  std::chrono::milliseconds admin_get_timeout{10'000};
  std::chrono::milliseconds admin_post_timeout{30'000};
  std::chrono::milliseconds admin_check_timeout{3'000};
  // Whether this is an administration build (`is_admin_build`): the sidebar links to the
  // console's pages only then (their routes exist in every build). Shipped builds are not; the
  // test entry point may say otherwise.
  bool admin_build = false;
  // Webhooks. Outgoing deliveries retry after 1, 3 and 9 times the base wait (5, 15 and 45 s),
  // each attempt bounded by the delivery time-out. The local listener: a request must arrive
  // whole within the read time-out, its body may hold at most the body limit, and at most so
  // many connections are served at once (more are answered 503 and closed).
  std::chrono::milliseconds webhook_retry_base{5'000};
  std::chrono::milliseconds webhook_delivery_timeout{30'000};
  std::chrono::milliseconds webhook_listener_read_timeout{10'000};
  std::size_t webhook_listener_max_body = 1024 * 1024;
  std::size_t webhook_listener_max_connections = 64;

  // Automations: the scheduler's first check after start, the pause after each check, and the
  // bound of one HTTP request of an automation's webhook action.
  std::chrono::milliseconds automation_first_delay{10'000};
  std::chrono::milliseconds automation_check_interval{60'000};
  std::chrono::milliseconds automation_action_timeout{60'000};
};

// The process-wide values. Mutable only so that tests can redirect them before use.
BuildConfig& build_config();

}  // namespace orlo
