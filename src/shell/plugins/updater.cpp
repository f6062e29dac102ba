// The updater plugin: `check` asks the release endpoint and keeps a found update as a
// shell-held resource; `download_and_install` downloads it, verifies its signature against
// the configured key and only then replaces the program file. Both run on a worker thread.
#include <map>
#include <mutex>

#include "util/log.hpp"
#include "shell/plugins.hpp"
#include "shell/updater/updater.hpp"
#include "shell/channel.hpp"
#include "util/args.hpp"

namespace orlo::shell {

namespace {

using json = nlohmann::json;

// Links two page commands through a numbered table of found updates. `init` fills the
// configuration from the plugin settings and must run before any command. `check` queries on a
// worker, stores a found update and answers with its `rid`; the page hands that number back to
// `download_and_install`, which looks the update up and installs it on a worker, reporting
// progress through an optional channel. Workers share the configuration by shared_ptr, while the
// table and its counter are guarded by a mutex.
class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  void init(App& app) override {
    auto exe = updater::running_executable();  // fixes the install target while it is still current
    // What a download killed before its end left beside the program goes at the next start.
    if (exe)
      app.runtime().spawn([target = *exe] {
        if (auto n = updater::remove_left_packages(target))
          logger("shell::updater")->info("removed {} unfinished update download(s) beside {}", n, target.string());
      });
    const auto& settings = app.context().plugin_settings;
    auto up = settings.contains("updater") ? settings["updater"] : json::object();
    // Only the first endpoint is used. If the list is missing, empty or does not start with a
    // string, the endpoint is left as it was, and `check` rejects while it is empty.
    if (auto eps = up.find("endpoints"); eps != up.end() && eps->is_array() && !eps->empty() && (*eps)[0].is_string())
      cfg_->endpoint = (*eps)[0].get<std::string>();
    if (auto key = up.find("pubkey"); key != up.end() && key->is_string()) cfg_->pubkey = key->get<std::string>();
    cfg_->current_version = app.context().version.value_or("0.0.0");
  }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "check") {
      if (cfg_->endpoint.empty()) return inv.reject("no update endpoint is configured"), true;
      // The task calls keep() through `this`, so the plugin must outlive it; `inv` is copied
      // because handle() may return before the task ends.
      inv.app->runtime().spawn([this, inv, cfg = cfg_] {
        auto found = updater::check(*cfg);
        if (!found) return inv.reject(found.error());
        // The outer test above is for a failed check; an empty inner value means no update was
        // found, which the page receives as null and not as an error.
        if (!*found) return inv.resolve(nullptr);
        const auto& u = **found;
        long long rid = keep(u);
        inv.resolve({{"rid", rid},
                     {"currentVersion", u.current_version},
                     {"version", u.version},
                     {"date", u.date ? json(*u.date) : json(nullptr)},
                     {"body", u.body},
                     {"rawJson", u.raw}});
      });
      return true;
    }
    if (command == "download_and_install") {
      auto rid = args::required<std::int64_t>(inv.args, command, "rid");
      if (!rid) return inv.reject(rid.error()), true;
      auto on_event = args::optional<json>(inv.args, command, "onEvent");
      auto update = find(*rid);
      if (!update) return inv.reject("the update resource is unknown or closed"), true;
      auto target = updater::running_executable();
      if (!target) return inv.reject(target.error()), true;
      std::optional<long long> channel;
      if (*on_event) channel = channel_id(**on_event);
      inv.app->runtime().spawn([inv, cfg = cfg_, u = *update, path = *target, channel] {
        ChannelWriter writer(channel);
        updater::DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> len) {
          json data = json::object();
          // When the length is unknown, "Started" is still sent, with an empty data object.
          if (len) data["contentLength"] = *len;
          writer.send({{"event", "Started"}, {"data", data}});
        };
        events.progress = [&](std::size_t n) { writer.send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
        events.finished = [&] { writer.send({{"event", "Finished"}}); };
        Status s = updater::download_and_install(*cfg, u, path, events);
        // Ends the channel on success and failure alike, before the invocation is answered.
        writer.end();
        if (!s) {
          logger("shell::updater")->warn("update {} not installed: {}", u.version, s.error());
          return inv.reject(s.error());
        }
        logger("shell::updater")->info("update {} installed into {}", u.version, path.string());
        inv.resolve(nullptr);
      });
      return true;
    }
    return false;
  }

 private:
  // Every kept update gets a fresh number, even for a release already found: two checks finding
  // the same one yield 1 and 2, and both stay valid.
  long long keep(const updater::Update& u) {
    std::lock_guard lk(mu_);
    long long rid = next_rid_++;
    updates_.emplace(rid, u);
    return rid;
  }
  std::optional<updater::Update> find(long long rid) {
    std::lock_guard lk(mu_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return std::nullopt;
    // Returns a copy, so the lock is not held during the download.
    return it->second;
  }

  std::shared_ptr<updater::UpdaterConfig> cfg_ = std::make_shared<updater::UpdaterConfig>();
  std::mutex mu_;
  std::map<long long, updater::Update> updates_;
  long long next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace orlo::shell
