#pragma once
// The shell's plugins, registered in this order by the program entry: log (core), shell,
// store, os, dialog, notification, process, updater.
#include <memory>

#include "shell/app.hpp"

namespace orlo::shell {

std::unique_ptr<Plugin> shell_plugin();         // opening links and files (opener)
std::unique_ptr<Plugin> store_plugin();         // JSON settings-store files
std::unique_ptr<Plugin> os_plugin();            // operating-system information
std::unique_ptr<Plugin> dialog_plugin();        // file and message dialogs
std::unique_ptr<Plugin> notification_plugin();  // desktop notifications
std::unique_ptr<Plugin> process_plugin();       // exit and restart
std::unique_ptr<Plugin> updater_plugin();       // signed self-update

}  // namespace orlo::shell
