/*
 * Handles the console's commands: each one reads its arguments from the invocation, calls the
 * service, the sync or the cache, and answers with JSON or with cached text. Commands that change
 * something on the service do so first and touch the cache only after it succeeded, so a refused
 * request leaves the cached copy as it was. They take the database lock after the network call has
 * returned, so a slow service does not hold up other users of the connection. The cache keys are
 * the ones the sync writes, which keeps both sides working on the same entries.
 */
#include "admin/commands.hpp"

#include "admin/cache.hpp"
#include "admin/client.hpp"
#include "admin/sync.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "db/writers.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/path_segment.hpp"

namespace orlo::admin {

namespace {

// The connection stays locked for as long as the returned guard lives, so callers choose its scope
// with care; a lock that cannot be taken comes back as an error.
Result<PoisonMutex<db::Connection>::Guard> lock_cache(shell::App& app) { return app.state<DbState>().conn.lock(); }

}  // namespace

Result<core::Answer> cmd_admin_get_api_url(shell::Invocation& inv) { return json(admin_api_base_url(*inv.app)); }

Result<core::Answer> cmd_admin_set_api_url(shell::Invocation& inv) {
  ORLO_TRY(auto url, core::arg<std::string>(inv, "url"));
  // The address is stored as given, without a check here; requests test it when they are sent.
  if (auto s = db::set_setting(*inv.app, "admin_api_url", url); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_set_api_key(shell::Invocation& inv) {
  ORLO_TRY(auto key, core::arg<std::string>(inv, "key"));
  if (auto s = db::keystore_set(kApiKeyEntry, key); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_sync_now(shell::Invocation& inv) {
  // With `list`, only that list of a console page is read again (each visit of the page).
  ORLO_TRY(auto list, core::opt_arg<std::string>(inv, "list"));
  // A full sync that was incomplete makes this command fail, although the entries it did fetch are
  // already stored.
  if (auto s = list ? run_admin_list_sync(*inv.app, *list) : run_admin_sync(*inv.app); !s)
    return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_get_sync_status(shell::Invocation& inv) {
  std::optional<std::string> last;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    last = db::get_sync_meta(*guard, kSyncMetaKey);
  }
  // `last_sync` is null until a full sync has been recorded; reading a single list does not set
  // it.
  return json{{"last_sync", last ? json(*last) : json(nullptr)}};
}

Result<core::Answer> cmd_admin_get_cached(shell::Invocation& inv) {
  ORLO_TRY(auto key, core::arg<std::string>(inv, "cacheKey"));
  std::optional<std::string> text;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    // `text` is declared outside the block so that it outlives the guard, and the lock is released
    // before the answer is built.
    ORLO_TRY(text, cached_entry(*guard, key));
  }
  if (!text) return json(nullptr);
  // The entry goes out as the stored text, without being parsed and serialised again.
  return core::Answer::Text{std::move(*text)};
}

Result<core::Answer> cmd_admin_get_cached_batch(shell::Invocation& inv) {
  ORLO_TRY(auto prefix, core::arg<std::string>(inv, "prefix"));
  ORLO_TRY(auto guard, lock_cache(*inv.app));
  ORLO_TRY(auto text, cached_batch(*guard, prefix));
  return core::Answer::Text{std::move(text)};
}

Result<core::Answer> cmd_admin_refresh_intelligence(shell::Invocation& inv) {
  ORLO_TRY(auto tool_key, core::arg<std::string>(inv, "toolKey"));
  shell::App& app = *inv.app;
  ORLO_TRY(json answer, intelligence_tool_execute(app, tool_key, json::object()));
  // The same reduction as in a full sync, so the entry has one form whichever of the two wrote it
  // last.
  json value = report_value(answer);
  const std::string text = compact(value);
  {
    ORLO_TRY(auto guard, lock_cache(app));
    // The raw tool key names the entry: "intelligence.revenue" is kept as
    // "intel:intelligence.revenue".
    if (auto s = db::put_admin_cache(*guard, std::string(kIntelPrefix) + tool_key, text); !s)
      return std::move(s).take_error();
  }
  return value;
}

Result<core::Answer> cmd_admin_delete_conversation(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "id"));
  shell::App& app = *inv.app;
  // The segment serves the URL only. The cache is searched with the raw id, because the sync
  // stores its entries under that.
  ORLO_TRY(auto segment, path_segment("conversation id", id));
  if (auto s = admin_delete(app, "/conversations/" + segment + "/"); !s) return std::move(s).take_error();
  ORLO_TRY(auto guard, lock_cache(app));
  if (auto stored = db::get_admin_cache(*guard, kConversationsKey)) {
    // A cached list that does not parse or is not an array is left alone, and the conversation's
    // detail entry is still removed below.
    if (auto list = parse_json(*stored); list && list->is_array()) {
      remove_by_id(*list, id);
      if (auto s = db::put_admin_cache(*guard, kConversationsKey, compact(*list)); !s)
        return std::move(s).take_error();
    }
  }
  if (auto s = delete_cache_entry(*guard, std::string(kConversationDetailPrefix) + id); !s)
    return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_search_memories(shell::Invocation& inv) {
  ORLO_TRY(auto query, core::arg<std::string>(inv, "query"));
  ORLO_TRY(json answer, admin_post(*inv.app, "/memory/search/", json{{"query", query}}));
  return answer;
}

Result<core::Answer> cmd_admin_delete_memory(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "id"));
  shell::App& app = *inv.app;
  ORLO_TRY(auto segment, path_segment("memory id", id));
  if (auto s = admin_delete(app, "/memory/" + segment + "/"); !s) return std::move(s).take_error();
  ORLO_TRY(auto guard, lock_cache(app));
  auto stored = db::get_admin_cache(*guard, kMemoryKey);
  // From here on the service has already deleted the memory, so a listing that is absent or has
  // another form ends in success with nothing to update.
  if (!stored) return json(nullptr);
  auto doc = parse_json(*stored);
  if (!doc) return json(nullptr);
  // The listing is the document itself, or its `memories` member beside other members.
  json* list = nullptr;
  if (doc->is_array()) {
    // `list` points into `doc`, so removing from it edits the document in place. Writing back the
    // whole `doc` keeps the members beside `memories`.
    list = &*doc;
  } else if (doc->is_object()) {
    if (auto it = doc->find("memories"); it != doc->end() && it->is_array()) list = &*it;
  }
  if (!list) return json(nullptr);
  remove_by_id(*list, id);
  if (auto s = db::put_admin_cache(*guard, kMemoryKey, compact(*doc)); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_add_memory(shell::Invocation& inv) {
  ORLO_TRY(auto content, core::arg<std::string>(inv, "content"));
  ORLO_TRY(auto category, core::arg<std::string>(inv, "category"));
  shell::App& app = *inv.app;
  // Only the success of the creation matters; its answer is dropped, and the listing is read again
  // to get the memory as the service now holds it.
  if (auto created = admin_post(app, "/memory/", json{{"category", category}, {"content", content}}); !created)
    return std::move(created).take_error();
  // The fresh listing is a courtesy: when it fails, the next sync brings the new memory.
  auto listing = admin_get(app, "/memory/");
  if (!listing) return json(nullptr);
  // Serialised before the lock is taken, to keep the time under it short.
  const std::string text = compact(*listing);
  ORLO_TRY(auto guard, lock_cache(app));
  if (auto s = db::put_admin_cache(*guard, kMemoryKey, text); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_admin_check_service(shell::Invocation& inv) {
  ORLO_TRY(auto url, core::arg<std::string>(inv, "url"));
  // A service that is down is a normal answer of false, not an error of the command.
  return json(check_service(url));
}

Result<core::Answer> cmd_admin_execute_tool(shell::Invocation& inv) {
  ORLO_TRY(auto name, core::arg<std::string>(inv, "name"));
  ORLO_TRY(auto params, core::arg<json>(inv, "params"));
  ORLO_TRY(auto segment, path_segment("tool name", name));
  // `params` is sent as the request body itself, not wrapped in another object.
  ORLO_TRY(json answer, admin_post(*inv.app, "/tools/" + segment + "/execute/", params));
  return answer;
}

}  // namespace orlo::admin
