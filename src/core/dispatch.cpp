#include <exception>

#include "core/command.hpp"
#include "shell/app.hpp"

namespace orlo::core {

namespace {

constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 29;

const CommandRow* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

void run_command(const CommandRow& row, shell::Invocation& inv) {
  try {
    auto result = row.fn(inv);
    if (result)
      inv.reply->resolve_text(result->text());
    else
      inv.reject(result.error());
  } catch (const std::exception& e) {
    // A handler that throws still answers its call.
    inv.reject(std::string("command failed: ") + e.what());
  }
}

}  // namespace

bool invoke_handler(shell::Invocation& inv) {
  const CommandRow* row = find_command(inv.command);
  if (!row) return false;
  if (row->mode == Mode::Inline) {
    run_command(*row, inv);
    return true;
  }
  auto& rt = inv.app ? inv.app->runtime() : shell::shared_runtime();
  rt.spawn([row, inv = std::move(inv)]() mutable { run_command(*row, inv); });
  return true;
}

}  // namespace orlo::core
