/*
 * Runs a chat turn through a command-line agent as a child process and passes its output on as
 * chat events. cli_chat_stream prepares the message and system prompt, then picks a path by
 * engine. For Claude, output goes through LineSplitter to ClaudeRead, which pulls answer text and
 * a session identifier out of JSON events. The other agents print plain text, which
 * run_cli_agent_process forwards as it comes. Both paths feed a chat::AnswerStream and call done()
 * on success only. The session map is shared by all turns and guarded by its mutex.
 */
#include "local_llm/cli_agents.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "chat/prompt.hpp"
#include "chat/routing.hpp"
#include "chat/turn.hpp"
#include "db/settings.hpp"
#include "local_llm/agent_process.hpp"
#include "local_llm/line_splitter.hpp"
#include "local_llm/ollama_client.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace orlo::local_llm {

namespace {

using json = nlohmann::json;

constexpr std::size_t kStderrInError = 500;

// The transparent comparator lets a string_view be looked up without building a string. Hold `mu`
// for every access to the map.
struct Sessions {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> by_conversation;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

auto cli_log() { return logger("cli_llm"); }

// The agent's own words on standard error, short, after `separator`; nothing when it said none.
std::string stderr_note(const std::string& stderr_head, std::string_view separator) {
  // Bytes are repaired before the cut, so the limit applies to valid text.
  std::string text = utf8::prefix(utf8::lossy(stderr_head), kStderrInError);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The separator comes only with text, so callers can append the result unconditionally.
  return text.empty() ? "" : std::string(separator) + text;
}

// The pointer leads into `obj` and is good only while that value lives unchanged. A missing member
// and one of another type both give null.
const std::string* string_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The state of one Claude run while its JSON lines are read.
struct ClaudeRead {
  chat::AnswerStream& answer;
  // The first identifier seen is kept, except that a "result" event replaces it.
  std::optional<std::string> session;

  void piece(const std::string& text) { answer.piece(text); }

  void line(std::string_view text) {
    json v = parse_json_or_discarded(text, peer_json::kModelStream);
    // Text that does not parse, or is not an object, is passed over without ending the run.
    if (!v.is_object()) return;
    const std::string* type = string_member(v, "type");
    if (type && *type == "assistant") {
      auto message = v.find("message");
      bool has_message = message != v.end() && message->is_object();
      if (!session) {
        if (auto* s = string_member(v, "session_id")) {
          session = *s;
        } else if (has_message) {
          if (auto* ms = string_member(*message, "session_id")) session = *ms;
        }
      }
      // This return comes after the session lookup, so an event without a message can still supply
      // the identifier.
      if (!has_message) return;
      auto content = message->find("content");
      if (content == message->end() || !content->is_array()) return;
      for (const json& item : *content) {
        if (!item.is_object()) continue;
        const std::string* item_type = string_member(item, "type");
        const std::string* item_text = string_member(item, "text");
        // Items of other types add nothing to the answer, even when they carry a `text` member.
        if (item_type && *item_type == "text" && item_text) piece(*item_text);
      }
    } else if (type && *type == "content_block_delta") {
      auto delta = v.find("delta");
      if (delta == v.end() || !delta->is_object()) return;
      if (auto* t = string_member(*delta, "text")) piece(*t);
    } else if (type && *type == "result") {
      if (auto* s = string_member(v, "session_id")) session = *s;
      // The result text is a fallback. If "Hi" was already streamed, adding the result's "Hi"
      // would show the answer twice.
      if (answer.full().empty()) {
        if (auto* r = string_member(v, "result")) piece(*r);
      }
    } else if (!session) {
      if (auto* s = string_member(v, "session_id")) session = *s;
    }
  }
};

// Resumes the conversation's session or starts one, streams the answer, and remembers the
// identifier reported for the next turn.
Status claude_turn(shell::App& app, const CliTurn& turn, std::string_view message, const std::string& system_prompt) {
  std::string path = find_cli_executable("claude");
  std::optional<std::string> session = find_cli_session(turn.conversation_id);

  std::vector<std::string> args = {"--print", "--output-format", "stream-json", "--verbose"};
  // Skipping the agent's own permission questions is the user's choice, off unless set.
  if (db::get_setting(app, "claude_skip_permissions") == "true") args.push_back("--dangerously-skip-permissions");
  // A resumed session is given no system prompt; that goes out only when a session starts.
  // turn.history is not used on either branch.
  if (session) {
    cli_log()->info("[cli] resuming Claude session {} for conv {}", *session, turn.conversation_id);
    args.insert(args.end(), {"--resume", *session});
  } else {
    cli_log()->info("[cli] starting new Claude session for conv {}", turn.conversation_id);
    args.insert(args.end(), {"--system-prompt", system_prompt});
  }
  if (!turn.model.empty()) args.insert(args.end(), {"--model", turn.model});
  // The message is an operand even when it begins with "-".
  args.insert(args.end(), {"--", std::string(message)});

  chat::AnswerStream answer(app, turn.conversation_id);
  ClaudeRead read{answer, std::nullopt};
  LineSplitter lines;
  auto on_line = [&](std::string_view l) {
    read.line(l);
    return true;
  };
  auto exit = run_process(
      {.program = path,
       .args = args,
       .on_stdout =
           [&](std::string_view piece) {
             // The result of feed is not needed, since on_line always returns true. Only an
             // overlong line makes this callback return false.
             lines.feed(piece, on_line);
             return !lines.overflowed();
           },
       .cancel = turn.cancel});
  // Must precede the success test below, which accepts any run that produced text and would
  // otherwise call a half-written, cancelled answer complete.
  if (exit && turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
  if (!exit && exit.error() == "Cancelled") return std::move(exit).take_error();
  if (!exit) return fail("Failed to start Claude CLI (" + path + "): " + exit.error() + ". Is it installed?");
  // A line past the bound ends the turn: the reply is not cut short and called complete.
  if (lines.overflowed()) return fail("Claude CLI was stopped: " + line_too_long(lines));
  if (exit->stopped) return fail("Claude CLI was stopped: " + *exit->stopped);
  // Handles a last line that had no line feed. It may hold the result text or the session
  // identifier, so it has to be read before the outcome is judged.
  lines.finish(on_line);

  // Text outweighs the exit code: code 1 after "Hi" counts as answered, while code 1 with no text
  // is an error.
  if (exit->exit_code == 0 || !answer.full().empty()) {
    if (read.session) {
      cli_log()->info("[cli] stored session {} for conv {}", *read.session, turn.conversation_id);
      store_cli_session(turn.conversation_id, *read.session);
    }
    answer.done();
    return {};
  }
  // Forgetting the session makes the next turn start a new one instead of resuming the one that
  // just failed. The earlier error returns leave it stored.
  remove_cli_session(turn.conversation_id);
  return fail("Claude CLI exited with an error. Run 'claude' in your terminal to check authentication." +
              stderr_note(exit->stderr_head, "\n"));
}

}  // namespace

std::optional<std::string> find_cli_session(std::string_view conversation_id) {
  std::lock_guard lk(sessions().mu);
  auto it = sessions().by_conversation.find(conversation_id);
  if (it == sessions().by_conversation.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later store or removal cannot invalidate what the
  // caller holds.
  return it->second;
}

void store_cli_session(std::string_view conversation_id, std::string session_id) {
  std::lock_guard lk(sessions().mu);
  sessions().by_conversation.insert_or_assign(std::string(conversation_id), std::move(session_id));
}

void remove_cli_session(std::string_view conversation_id) {
  std::lock_guard lk(sessions().mu);
  auto it = sessions().by_conversation.find(conversation_id);
  // Erasing by iterator reuses the string_view lookup; an unknown conversation is left as a no-op.
  if (it != sessions().by_conversation.end()) sessions().by_conversation.erase(it);
}

Result<std::string> run_cli_agent_process(shell::App& app, std::string_view program, std::string_view prompt,
                                          std::string_view conversation_id, std::shared_ptr<http::CancelToken> cancel) {
  std::string path = find_cli_executable(program);
  chat::AnswerStream answer(app, std::string(conversation_id));
  Utf8Pieces text;
  auto exit = run_process({.program = path,
                           .args = {std::string(prompt)},
                           .on_stdout =
                               [&](std::string_view bytes) {
                                 // A read may yield no complete text yet; what is held back comes
                                 // out with a later read or with flush after the end.
                                 std::string piece = text.take(bytes);
                                 if (!piece.empty()) answer.piece(piece);
                                 return true;
                               },
                           .cancel = cancel});
  if (!exit) {
    if (exit.error() == "Cancelled") return std::move(exit).take_error();
    return fail("Failed to start " + std::string(program) + " (" + path + "): " + exit.error() + ". Is it installed?");
  }
  if (exit->stopped) return fail(std::string(program) + " was stopped: " + *exit->stopped);
  if (std::string rest = text.flush(); !rest.empty()) answer.piece(rest);
  // A failed agent that printed nothing has not answered: its own words say why.
  if (exit->exit_code != 0 && answer.full().empty()) {
    // With program "gh", exit code 4 and "no login" on standard error, the text is "gh exited with
    // code 4: no login".
    const std::string how = exit->signal ? " ended by signal " + signal_name(exit->signal)
                                         : " exited with code " + std::to_string(exit->exit_code);
    return fail(std::string(program) + how + stderr_note(exit->stderr_head, ": "));
  }
  // Text already streamed does not make a cancelled run complete, so done() is skipped.
  if (cancel && cancel->cancelled()) return fail("Cancelled");
  answer.done();
  return answer.full();
}

// With history "Hi" from the user and "Hello" from the assistant, the message "Bye" gives the
// heading, "User: Hi", "Assistant: Hello", a blank line and "User: Bye". With fewer than two
// entries the message goes alone.
std::string cli_conversation_text(const std::vector<records::OllamaChatMessage>& history, std::string_view message) {
  if (history.size() < 2) return std::string(message);
  std::string text = "Previous conversation:\n";
  for (const auto& m : history) {
    // Any role other than "user" is labelled as the assistant.
    text += m.role == "user" ? "User: " : "Assistant: ";
    text += m.content;
    text += '\n';
  }
  text += "\nUser: ";
  text += message;
  return text;
}

Status cli_chat_stream(shell::App& app, const CliTurn& turn) {
  std::string_view message = chat::strip_route_prefix(turn.message);
  std::string system_prompt = chat::build_system_prompt(app, turn.site_domain, turn.site_products, message);
  // A Stop while the prompt was being built: the agent never starts.
  if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
  if (turn.engine == "claude") return claude_turn(app, turn, message, system_prompt);
  if (turn.engine != "gemini" && turn.engine != "copilot") return fail("Unknown CLI engine: " + turn.engine);
  // These agents take a single argument, so the system prompt, history and message are joined into
  // one text.
  std::string prompt = system_prompt + "\n\n" + cli_conversation_text(turn.history, message);
  auto text =
      run_cli_agent_process(app, turn.engine == "gemini" ? "gemini" : "gh", prompt, turn.conversation_id, turn.cancel);
  // The text itself is dropped here, having already gone out as chat events.
  if (!text) return std::move(text).take_error();
  return {};
}

}  // namespace orlo::local_llm
