/*
 * Carries numbered progress messages from writers to every registered sink. A ChannelWriter wraps
 * each message with its channel id and a rising index; deliver turns that into text once and hands
 * the same text to each sink in one process-wide list. A mutex guards the list, so sinks may come
 * and go while workers send.
 */
#include "shell/channel.hpp"

#include <charconv>
#include <mutex>
#include <vector>

namespace orlo::shell {

using json = nlohmann::json;

namespace {

struct Sinks {
  std::mutex mu;
  std::vector<std::shared_ptr<ChannelSink>> items;
};
Sinks& sinks() {
  // Never destroyed: workers may still report progress while the process exits.
  static auto* s = new Sinks();
  return *s;
}

void deliver(const json& message) {
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  auto& s = sinks();
  std::lock_guard lk(s.mu);
  // Sinks run under the lock, so deliver_channel must not add or remove a sink: the mutex is not
  // recursive.
  for (auto& sink : s.items) sink->deliver_channel(text);
}

}  // namespace

void add_channel_sink(std::shared_ptr<ChannelSink> sink) {
  auto& s = sinks();
  std::lock_guard lk(s.mu);
  s.items.push_back(std::move(sink));
}

void remove_channel_sink(const ChannelSink* sink) {
  auto& s = sinks();
  std::lock_guard lk(s.mu);
  std::erase_if(s.items, [&](auto& p) { return p.get() == sink; });
}

std::optional<long long> channel_id(const json& arg) {
  if (arg.is_number_integer()) return arg.get<long long>();
  if (arg.is_object()) {
    if (auto it = arg.find("id"); it != arg.end() && it->is_number_integer()) return it->get<long long>();
    return std::nullopt;
  }
  if (!arg.is_string()) return std::nullopt;
  const auto& s = arg.get_ref<const std::string&>();
  static constexpr std::string_view prefix = "__CHANNEL__:";
  if (s.rfind(prefix, 0) != 0) return std::nullopt;
  long long id = 0;
  // "__CHANNEL__:12" gives 12; "__CHANNEL__:12x", the bare prefix and a number too large for long
  // long give nothing.
  auto [p, ec] = std::from_chars(s.data() + prefix.size(), s.data() + s.size(), id);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return id;
}

void ChannelWriter::send(const json& message) {
  if (!id_ || ended_) return;
  deliver({{"channel", *id_}, {"index", index_++}, {"message", message}});
}

void ChannelWriter::end() {
  if (!id_ || ended_) return;
  ended_ = true;
  // The marker takes the next index: after messages 0 and 1 it carries 2.
  deliver({{"channel", *id_}, {"index", index_++}, {"end", true}});
}

}  // namespace orlo::shell
