/*
 * Unpacks the arguments of an invocation, passes them to the provider store or to a cloud turn,
 * and turns the outcome into the command's answer. The chat command reads its arguments first,
 * registers the turn, then gathers key, provider, prompt and tools before it starts the stream. On
 * success it answers null and drops the text that cloud_chat_stream returns. From registration on,
 * its failures go through `running.failed`.
 */
#include "cloud/commands.hpp"

#include "chat/prompt.hpp"
#include "chat/routing.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat/turn.hpp"
#include "cloud/turn.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"

namespace orlo::cloud {

using json = nlohmann::json;

Result<core::Answer> cmd_get_cloud_providers(shell::Invocation& inv) {
  ORLO_TRY(auto list, list_cloud_providers(*inv.app));
  return list;
}

Result<core::Answer> cmd_save_cloud_provider(shell::Invocation& inv) {
  ORLO_TRY(auto provider_id, core::arg<std::string>(inv, "providerId"));
  // No key: the stored one stays; an empty key removes it.
  ORLO_TRY(auto api_key, core::opt_arg<std::string>(inv, "apiKey"));
  ORLO_TRY(auto model, core::arg<std::string>(inv, "model"));
  ORLO_TRY(auto base_url, core::arg<std::string>(inv, "baseUrl"));
  if (Status s = save_cloud_provider(*inv.app, provider_id, api_key ? std::optional<std::string_view>(*api_key) : std::nullopt, model, base_url); !s)
    return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_chat_cloud(shell::Invocation& inv) {
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  ORLO_TRY(auto history, chat::parse_chat_history(inv));
  ORLO_TRY(auto provider_id, core::arg<std::string>(inv, "providerId"));
  ORLO_TRY(auto site_domain, core::arg<std::string>(inv, "siteDomain"));
  ORLO_TRY(auto site_products, core::arg<std::vector<std::string>>(inv, "siteProducts"));
  ORLO_TRY(auto attachments_value, core::opt_arg<json>(inv, "attachments"));
  std::vector<Attachment> attachments;
  if (attachments_value) {
    auto read = read_attachments(*attachments_value);
    // The turn is not registered yet, so a bad list is returned directly, as an error of the
    // "attachments" argument.
    if (!read) return args::detail::invalid_args(inv.command, "attachments", read.error());
    attachments = std::move(*read);
  }
  shell::App& app = *inv.app;
  // Registered first, so that a Stop sent right after the message finds this turn.
  chat::RunningTurn running(app, conversation_id);

  // An absent key, a failing store and an empty key all become empty text here and give the same
  // message.
  std::string api_key = get_cloud_api_key(provider_id).value_or("");
  if (api_key.empty())
    return running.failed(fail("No API key configured for " + provider_label(provider_id) +
                               ". Go to Settings → Cloud LLM to add your key."));

  CloudTurn turn;
  turn.provider = resolve_cloud_provider(app, provider_id);
  turn.api_key = std::move(api_key);
  turn.conversation_id = conversation_id;
  const std::string_view text = chat::strip_route_prefix(message);
  // The two extra places are for the system prompt and the new message: a history of 6 makes 8
  // messages.
  turn.conversation.reserve(history.size() + 2);
  turn.conversation.push_back({"system", chat::build_system_prompt(app, site_domain, site_products, text), {}});
  // Earlier messages go in without attachments; only the new message carries its images.
  for (auto& h : history) turn.conversation.push_back({std::move(h.role), std::move(h.content), {}});
  turn.conversation.push_back({"user", std::string(text), std::move(attachments)});
  turn.offered = chat::collect_available_tools(app);
  // A Stop that came while the prompt and the tools were being gathered ends the turn here, before
  // the stream is started.
  if (running.cancelled()) return running.failed(fail("Cancelled"));
  turn.cancel = running.token();
  auto answer = cloud_chat_stream(app, std::move(turn));
  if (!answer) return running.failed(std::move(answer).take_error());
  return json(nullptr);
}

}  // namespace orlo::cloud
