// The `notification` plugin: desktop notifications through libnotify. The desktop decides
// whether they are shown, so the page is always told that permission is granted.
// Showing one blocks on D-Bus (see shell/notifications.hpp), so it runs on a worker, never on
// the main thread.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <optional>

#include "shell/notifications.hpp"
#include "shell/plugins.hpp"
#include "util/args.hpp"

namespace orlo::shell {

namespace {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// Runs on the plugin's strand, so the page's notifications are shown in the order asked.
void show(const Invocation& inv, const std::string& app_name, const std::string& title, const std::string& body) {
  Status shown = show_desktop_notification(app_name, title, body);
  if (!shown) return inv.reject(shown.error());
  inv.resolve(nullptr);
}

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  void init(App& app) override {
    app_name_ = app.context().product_name;
    strand_.emplace(boost::asio::make_strand(app.runtime().io()));
  }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "is_permission_granted") return inv.resolve(true), true;
    if (command == "request_permission" || command == "permission_state") return inv.resolve("granted"), true;
    if (command != "notify" && command != "show") return false;
    // The page passes {options: {title, body}}; a flat {title, body} is taken as well.
    auto options = args::optional<args::Object>(inv.args, command, "options");
    if (!options) return inv.reject(options.error()), true;
    const json& opts = *options ? (*options)->value : inv.args;
    auto title = args::optional<std::string>(opts, command, "title");
    if (!title) return inv.reject(title.error()), true;
    auto body = args::optional<std::string>(opts, command, "body");
    if (!body) return inv.reject(body.error()), true;
    if (title->value_or("").empty() && body->value_or("").empty())
      return inv.reject("a notification needs a title or a body"), true;
    if (!strand_) strand_.emplace(boost::asio::make_strand(shared_runtime().io()));
    boost::asio::post(*strand_, [inv, app_name = app_name_, t = title->value_or(""), b = body->value_or("")] {
      show(inv, app_name, t, b);
    });
    return true;
  }

 private:
  std::string app_name_ = "ORLO Desktop";
  std::optional<Strand> strand_;
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace orlo::shell
