#pragma once
// This installation's identifier on the relay: the `device_id` setting, made and stored when
// it is missing (the same identifier the rest of the program uses).
#include <string>

#include "db/settings.hpp"

namespace orlo::relay {

inline std::string relay_device_id(shell::App& app) { return db::get_or_create_device_id(app); }

}  // namespace orlo::relay
