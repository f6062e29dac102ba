// The `shell` plugin: `open` hands a mail address, telephone number or web address to the
// desktop's default handler. Everything else is refused; nothing goes through a shell.
#include "shell/plugins.hpp"
#include "util/args.hpp"
#include "shell/window/opener.hpp"

namespace orlo::shell {

namespace {

class ShellOpenPlugin : public Plugin {
 public:
  std::string name() const override { return "shell"; }

  void init(App& app) override {
    const auto& settings = app.context().plugin_settings;
    open_enabled_ = settings.contains("shell") && settings["shell"].value("open", false) == true;
  }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "open") return false;
    auto path = args::required<std::string>(inv.args, command, "path");
    if (!path) return inv.reject(path.error()), true;
    auto with = args::optional<std::string>(inv.args, command, "with");
    if (!with) return inv.reject(with.error()), true;
    const std::string& target = *path;
    if (!open_enabled_ || !window::is_allowed_open_target(target))
      return inv.reject("Not allowed to open path " + target), true;
    Status s = window::open_target(target, with->value_or(""));
    if (!s) return inv.reject(s.error()), true;
    inv.resolve(nullptr);
    return true;
  }

 private:
  bool open_enabled_ = false;
};

}  // namespace

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellOpenPlugin>(); }

}  // namespace orlo::shell
