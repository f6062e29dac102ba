#pragma once
// The relay commands of the page: connection status, sending a frame, and the payload key.
#include "dispatch/command.hpp"

namespace orlo::relay {

// {connected, device_id, encrypted}: whether a connection is open, this installation's
// identifier, and whether a payload key is set.
Result<core::Answer> cmd_relay_status(shell::Invocation& inv);
// Sends `msgType` with `payload` (sealed when a key is set), to `targetDeviceId` if given.
Result<core::Answer> cmd_relay_send(shell::Invocation& inv);
// Sets the payload key from `keyB64`, the canonical base64 text of 32 bytes.
Result<core::Answer> cmd_relay_set_encryption_key(shell::Invocation& inv);
// Makes a new random payload key, sets it, and answers its base64 text (the only copy).
Result<core::Answer> cmd_relay_generate_encryption_key(shell::Invocation& inv);

}  // namespace orlo::relay
