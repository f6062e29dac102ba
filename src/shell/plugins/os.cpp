// The `os` plugin: facts about the operating system the page may ask for.
#include <sys/utsname.h>

#include <clocale>
#include <cstdlib>

#include "shell/plugins.hpp"
#include "shell/updater/updater.hpp"

namespace orlo::shell {

namespace {

// The user's locale as a BCP 47 tag ("en-US") from the POSIX locale variables, or null.
nlohmann::json current_locale() {
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (auto* v : vars) {
    const char* value = std::getenv(v);
    if (!value || !*value) continue;
    std::string s = value;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX" || s.empty()) return nullptr;
    for (auto& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return nullptr;
}

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "platform" || command == "os_type") return inv.resolve("linux"), true;
    if (command == "family") return inv.resolve("unix"), true;
    if (command == "arch") return inv.resolve(updater::host_arch()), true;
    if (command == "exe_extension") return inv.resolve(""), true;
    if (command == "locale") return inv.resolve(current_locale()), true;
    if (command == "version") {
      utsname u{};
      return inv.resolve(::uname(&u) == 0 ? std::string(u.release) : std::string()), true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace orlo::shell
