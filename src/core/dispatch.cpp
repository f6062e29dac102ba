/*
 * Finds the row for a command's name, runs its handler where the row's mode says, and turns the
 * outcome into a reply. Both entry points look the name up first and then share one start step,
 * which refuses work during quit and otherwise runs the handler at once, on the asynchronous run
 * time or on a thread of its own. Those paths all end in the same runner, which resolves or
 * rejects the call unless the handler has said it will answer later. Once a call has been started
 * its invocation may have been moved away, so callers must not use it after a true result.
 */
#include <exception>

#include "core/dispatch.hpp"
#include "shell/app.hpp"
#include "util/lifetime.hpp"

namespace orlo::core {

namespace {

// Length of "git_log", the shortest name in the command table. A shorter new command needs this
// lowered, or its calls are answered as unknown.
constexpr std::size_t kShortestName = 7;
// Length of "mcp_delete_server_credentials" and "relay_generate_encryption_key", the longest names
// in the table. A longer new command needs this raised.
constexpr std::size_t kLongestName = 29;

// Returns a pointer into the static table, so it stays valid after the call and may be passed to
// other threads; null means that no row has the name.
const CommandRow* find_command(std::string_view name) {
  // Settles by size alone the names that cannot match, such as an empty one, before any row is
  // compared. Both bounds are inclusive: 7 and 29 characters still go on to the scan.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // A plain scan in table order with an exact, case-sensitive comparison; the first match wins.
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

// Runs the handler on the current thread and sends its outcome: the answer's JSON text on success,
// the error as a JSON value on failure. Each mode ends here, so a handler reports failure the same
// way wherever it runs.
void run_command(const CommandRow& row, shell::Invocation& inv) {
  // Kept here: a handler that takes a LateReply and then fails still answers its call.
  std::shared_ptr<shell::Reply> reply = inv.reply;
  try {
    auto result = row.fn(inv);
    // The handler has arranged to answer later, so sending anything now would answer the call too
    // early. This is asked only of a successful result; a failed one holds no answer and is
    // rejected below.
    if (result && result->is_later()) return;
    if (result)
      reply->resolve_text(result->text());
    else
      reply->reject(nlohmann::json(result.error()));
  } catch (const std::exception& e) {
    // A handler that throws still answers its call.
    reply->reject(nlohmann::json(std::string("command failed: ") + e.what()));
  }
}

}  // namespace

namespace {

// Takes over the call: for Task and Long rows `inv` is moved into the work, and this returns
// before the handler has finished. Inline and Direct rows are finished, or left to answer later,
// by the time it returns.
void start_command(const CommandRow& row, shell::Invocation& inv) {
  // Checked before the mode, so no handler of any kind begins once quitting is seen. The call is
  // still rejected and still counts as handled, so the page gets this reason and not the answer
  // for an unknown command.
  if (lifetime::quitting()) {
    inv.reject("the program is quitting");
    return;
  }
  switch (row.mode) {
    // Both modes run right here, on the calling thread. What sets them apart is decided earlier:
    // invoke_off_main turns Inline rows away, so those start only through invoke_handler.
    case Mode::Inline:
    case Mode::Direct: run_command(row, inv); return;
    case Mode::Task: {
      // Chosen before `inv` is moved into the task below. A call that carries no application falls
      // back to the shared run time.
      auto& rt = inv.app ? inv.app->runtime() : shell::shared_runtime();
      // The task owns the invocation, because the caller's one may be gone by the time it runs.
      // The row is passed by address, which is sound because it lies in the static table. The
      // lambda is mutable because handlers take the invocation by non-const reference.
      rt.spawn([row = &row, inv = std::move(inv)]() mutable { run_command(*row, inv); });
      return;
    }
    case Mode::Long: {
      // Copied before `inv` moves into the thread's function; if the thread does not start, this
      // is the remaining way to answer the call.
      auto reply = inv.reply;
      // The thread gets the command's name, for example "chat_cloud". Work that waits long, such
      // as a chat turn, thus does not occupy the run time that Task rows share.
      auto started = lifetime::start_thread(std::string(row.name),
                                            [row = &row, inv = std::move(inv)]() mutable { run_command(*row, inv); });
      // With no thread the handler never runs, so the call is rejected here, with a text such as
      // "Failed to start chat_cloud: " followed by the cause.
      if (!started) reply->reject(nlohmann::json("Failed to start " + std::string(row.name) + ": " + started.error()));
      return;
    }
  }
}

}  // namespace

// True means the command was found and taken, not that it succeeded; a handler's failure, a quit
// or a thread that did not start reaches the page through the reply. The mode is not tested, since
// the main thread may start any row.
bool invoke_handler(shell::Invocation& inv) {
  const CommandRow* row = find_command(inv.command);
  if (!row) return false;
  start_command(*row, inv);
  return true;
}

// May be called from several threads at once as far as the lookup goes, since that only reads the
// constant table.
bool invoke_off_main(shell::Invocation& inv) {
  const CommandRow* row = find_command(inv.command);
  // An unknown name and an Inline row give the same false, so the caller cannot tell them apart
  // here and has to take the call to the main thread, where invoke_handler decides. For example
  // "classify_message" is turned away, while "is_admin_build" is answered on the spot.
  if (!row || row->mode == Mode::Inline) return false;
  start_command(*row, inv);
  return true;
}

}  // namespace orlo::core
