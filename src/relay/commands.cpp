#include "relay/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstring>

#include "core/args.hpp"
#include "relay/device_id.hpp"
#include "relay/envelope.hpp"
#include "relay/send.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/base64.hpp"

namespace orlo::relay {

using json = nlohmann::json;

namespace {

void set_key(shell::App& app, const std::string& bytes) {
  PayloadKey key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  *app.state<RelayState>().key.lock() = key;
}

}  // namespace

Result<core::Answer> cmd_relay_status(shell::Invocation& inv) {
  auto& state = inv.app->state<RelayState>();
  const bool connected = *state.connected.lock();
  const bool encrypted = state.key.lock()->has_value();
  return json{{"connected", connected}, {"device_id", relay_device_id(*inv.app)}, {"encrypted", encrypted}};
}

Result<core::Answer> cmd_relay_send(shell::Invocation& inv) {
  ORLO_TRY(auto type, core::arg<std::string>(inv, "msgType"));
  ORLO_TRY(auto payload, core::arg<json>(inv, "payload"));
  ORLO_TRY(auto target, core::opt_arg<std::string>(inv, "targetDeviceId"));
  // Task commands run on a worker of their own; the send itself runs on the run time.
  auto app = inv.app;
  Status sent = boost::asio::co_spawn(app->runtime().io(),
                                      send_relay_message(*app, std::move(type), std::move(payload), std::move(target)),
                                      boost::asio::use_future)
                    .get();
  if (!sent) return std::move(sent).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_relay_set_encryption_key(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "keyB64"));
  ORLO_TRY(auto bytes, base64_decode(text));
  if (bytes.size() != PayloadKey{}.size()) return fail("Key must be 32 bytes");
  set_key(*inv.app, bytes);
  return json(nullptr);
}

Result<core::Answer> cmd_relay_generate_encryption_key(shell::Invocation& inv) {
  auto bytes = random_bytes(PayloadKey{}.size());
  if (!bytes) return fail("Failed to generate key: " + bytes.error());
  set_key(*inv.app, *bytes);
  return json(base64_encode(*bytes));
}

}  // namespace orlo::relay
