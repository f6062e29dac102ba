/*
 * Turns invocations into calls of the local model engines and their results into answers.
 * Arguments are unpacked first, and a bad one ends the command before any work starts. The two
 * chat commands then register a chat::RunningTurn, whose token lets a Stop reach the work, and
 * route later failures through its failed(). On success they answer null, because the reply has
 * already been streamed as events. The other commands are thin wrappers and register no turn.
 */
#include "local_llm/commands.hpp"

#include "chat/prompt.hpp"
#include "chat/routing.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat/turn.hpp"
#include "db/settings.hpp"
#include "dispatch/args.hpp"
#include "local_llm/chat_loop.hpp"
#include "local_llm/cli_agents.hpp"
#include "local_llm/ollama_client.hpp"
#include "local_llm/server_setup.hpp"
#include "local_llm/status.hpp"
#include "local_llm/transcript.hpp"
#include "shell/app.hpp"
#include "tools/builtin_tools.hpp"

namespace orlo::local_llm {

using json = nlohmann::json;

Result<core::Answer> cmd_chat_local(shell::Invocation& inv) {
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  ORLO_TRY(auto history, chat::parse_chat_history(inv));
  ORLO_TRY(auto site_domain, core::arg<std::string>(inv, "siteDomain"));
  ORLO_TRY(auto site_products, core::arg<std::vector<std::string>>(inv, "siteProducts"));
  shell::App& app = *inv.app;
  // Registered first, so that a Stop sent right after the message finds this turn.
  chat::RunningTurn running(app, conversation_id);

  std::string model = selected_model(app);
  std::string_view text = chat::strip_route_prefix(message);
  std::vector<records::OllamaChatMessage> conversation;
  // Room for the history plus the system prompt before it and the new user message after it.
  conversation.reserve(history.size() + 2);
  conversation.push_back({"system", chat::build_system_prompt(app, site_domain, site_products, text)});
  conversation.insert(conversation.end(), history.begin(), history.end());
  conversation.push_back({"user", std::string(text)});
  auto tools = chat::collect_available_tools(app);
  // Catches a Stop that came while the prompt and tool list were being built, before a request is
  // sent.
  if (running.cancelled()) return running.failed(fail("Cancelled"));

  // The turn's own token is passed on, so the chat loop registers no second turn.
  auto answer = ollama_chat_stream(app, conversation, tools, model, conversation_id, tools::execute_builtin_tool,
                                   running.token());
  if (!answer) return running.failed(std::move(answer).take_error());
  return json(nullptr);
}

Result<core::Answer> cmd_chat_cli(shell::Invocation& inv) {
  CliTurn turn;
  ORLO_TRY(turn.message, core::arg<std::string>(inv, "message"));
  ORLO_TRY(turn.conversation_id, core::arg<std::string>(inv, "conversationId"));
  ORLO_TRY(turn.history, chat::parse_chat_history(inv));
  ORLO_TRY(turn.engine, core::arg<std::string>(inv, "engine"));
  ORLO_TRY(turn.model, core::arg<std::string>(inv, "model"));
  ORLO_TRY(turn.site_domain, core::arg<std::string>(inv, "siteDomain"));
  ORLO_TRY(turn.site_products, core::arg<std::vector<std::string>>(inv, "siteProducts"));
  chat::RunningTurn running(*inv.app, turn.conversation_id);
  // Has to be set before the call below, since the agent code sees a Stop only through this token.
  turn.cancel = running.token();
  if (Status s = cli_chat_stream(*inv.app, turn); !s) return running.failed(std::move(s).take_error());
  return json(nullptr);
}

Result<core::Answer> cmd_clear_cli_session(shell::Invocation& inv) {
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  // Only the remembered identifier goes; a conversation without one still answers null.
  remove_cli_session(conversation_id);
  return json(nullptr);
}

Result<core::Answer> cmd_cleanup_transcript(shell::Invocation& inv) {
  ORLO_TRY(auto raw, core::arg<std::string>(inv, "raw"));
  return json(cleanup_transcript(*inv.app, raw));
}

Result<core::Answer> cmd_get_ollama_status(shell::Invocation& inv) { return ollama_status(*inv.app); }

Result<core::Answer> cmd_list_ollama_models(shell::Invocation&) {
  // A failed fetch comes back as its error, so an empty list means the server listed no models.
  ORLO_TRY(auto models, fetch_models());
  return core::Answer::Text{records::serialize_ollama_models(models)};
}

Result<core::Answer> cmd_set_ollama_model(shell::Invocation& inv) {
  ORLO_TRY(auto model, core::arg<std::string>(inv, "model"));
  // The name is stored as given, without a check against the models the server has.
  if (Status s = db::set_setting(*inv.app, "ollama_model", model); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_setup_ollama(shell::Invocation& inv) {
  if (Status s = run_ollama_setup(*inv.app); !s) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace orlo::local_llm
