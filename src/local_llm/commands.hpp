#pragma once
// Commands of the local model engines: the local chat, the command-line agents, transcript
// clean-up, the local model server's status, models and set-up.
#include "dispatch/command.hpp"

namespace orlo::local_llm {

// `message`, `conversationId`, `history`, `siteDomain`, `siteProducts`: one turn with the
// local model server; null, or the turn's error text.
Result<core::Answer> cmd_chat_local(shell::Invocation& inv);
// `message`, `conversationId`, `history`, `engine`, `model`, `siteDomain`, `siteProducts`:
// one turn with a command-line agent; null, or the error text.
Result<core::Answer> cmd_chat_cli(shell::Invocation& inv);
// `conversationId`: forgets the conversation's agent session; null. Inline.
Result<core::Answer> cmd_clear_cli_session(shell::Invocation& inv);
// `raw`: the corrected transcript, or `raw` itself.
Result<core::Answer> cmd_cleanup_transcript(shell::Invocation& inv);
// {installed, running, models, selected_model}.
Result<core::Answer> cmd_get_ollama_status(shell::Invocation& inv);
// The server's models; the empty array when it cannot tell.
Result<core::Answer> cmd_list_ollama_models(shell::Invocation& inv);
// `model`: stored as the user's model; null, or "Store error: {}".
Result<core::Answer> cmd_set_ollama_model(shell::Invocation& inv);
// Installs, starts and pulls as needed; null when ready.
Result<core::Answer> cmd_setup_ollama(shell::Invocation& inv);

}  // namespace orlo::local_llm
