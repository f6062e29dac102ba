#pragma once
// Progress channels: a plugin operation that reports progress receives a channel reference
// among its arguments ("__CHANNEL__:<id>") and sends numbered messages on it, then an end
// marker. Hosts that show a page register a sink for them; sinks only queue.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orlo::shell {

class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // `message_json` is {"channel":id,"index":n,"message":m} or {"channel":id,"index":n,"end":true}.
  virtual void deliver_channel(const std::string& message_json) = 0;
};

void add_channel_sink(std::shared_ptr<ChannelSink> sink);
void remove_channel_sink(const ChannelSink* sink);

// The channel id in an argument: "__CHANNEL__:<id>", a number, or {"id": <number>}.
std::optional<long long> channel_id(const nlohmann::json& arg);

// Sends numbered messages on one channel, in order; the end marker follows the last.
class ChannelWriter {
 public:
  explicit ChannelWriter(std::optional<long long> id) : id_(id) {}
  void send(const nlohmann::json& message);
  void end();

 private:
  std::optional<long long> id_;
  long long index_ = 0;
  bool ended_ = false;
};

}  // namespace orlo::shell
