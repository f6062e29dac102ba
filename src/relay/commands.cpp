/*
 * Page commands for reading the relay's status, sending a message and setting or making the
 * payload key. They meet in RelayState, where the connected flag and the key each sit behind a
 * lock. Both key commands store through set_key; the send answers only after its handler has
 * returned.
 */
#include "relay/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstring>

#include "dispatch/args.hpp"
#include "relay/device_id.hpp"
#include "relay/envelope.hpp"
#include "relay/send.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/base64.hpp"
#include "util/secrets/known_secrets.hpp"

namespace orlo::relay {

using json = nlohmann::json;

namespace {

// Copies key.size() bytes without checking the length, so callers must pass that many. The text
// goes to remember_secret before the key becomes visible in the state.
void set_key(shell::App& app, const std::string& bytes) {
  PayloadKey key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  remember_secret(base64_encode(bytes));
  *app.state<RelayState>().key.lock() = key;
}

}  // namespace

Result<core::Answer> cmd_relay_status(shell::Invocation& inv) {
  auto& state = inv.app->state<RelayState>();
  // Each lock is a temporary that ends with its statement, so the two flags need not describe the
  // same moment.
  const bool connected = *state.connected.lock();
  const bool encrypted = state.key.lock()->has_value();
  return json{{"connected", connected}, {"device_id", relay_device_id(*inv.app)}, {"encrypted", encrypted}};
}

Result<core::Answer> cmd_relay_send(shell::Invocation& inv) {
  ORLO_TRY(auto type, core::arg<std::string>(inv, "msgType"));
  ORLO_TRY(auto payload, core::arg<json>(inv, "payload"));
  ORLO_TRY(auto target, core::opt_arg<std::string>(inv, "targetDeviceId"));
  // The send runs on the run time and answers the call when it ends; no worker waits for it.
  auto app = inv.app;
  auto reply = core::answer_later(inv);
  boost::asio::co_spawn(app->runtime().io(),
                        send_relay_message(*app, std::move(type), std::move(payload), std::move(target)),
                        [app, reply](std::exception_ptr e, Status sent) {
                          // A standard exception out of the send becomes a rejection, so the page
                          // still gets an answer; a normal end answers with the Status, success or
                          // failure.
                          if (e) {
                            try {
                              std::rethrow_exception(e);
                            } catch (const std::exception& ex) {
                              reply.reject(std::string("command failed: ") + ex.what());
                            }
                            return;
                          }
                          reply.finish(sent);
                        });
  return core::Answer::later();
}

Result<core::Answer> cmd_relay_set_encryption_key(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "keyB64"));
  ORLO_TRY(auto bytes, base64_decode(text));
  // Guards the memcpy in set_key: text that decodes to 31 or 33 bytes is refused and the key
  // already set stays.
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
