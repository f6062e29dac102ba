#pragma once
// A Secret Service on a private D-Bus session: the part of org.freedesktop.Secret.Service that
// libsecret uses to find our entries and read their values, over a session of plain transfer.
// It holds one collection of items (unlocked unless a test locks it), each an entry name (the
// "account" attribute under the service "orlo-desktop") and its value; an item made unreadable
// answers its read with the error gnome-keyring gives for an item gone between the search and the
// read. Every call it received is recorded ("Interface.Member path"). Point
// DBUS_SESSION_BUS_ADDRESS at `address()` (SessionBusSwitch).
//
// What libsecret (0.20) sends for a search and the reads of its items, as recorded here:
// Properties.GetAll of the service (its "Collections"), SearchItems, Properties.GetAll of each
// item found (Locked, Attributes…), OpenSession("plain") at the first read, then
// Item.GetSecret(session) for each value. A lookup by attributes (secret_password_lookup) asks
// SearchItems then Service.GetSecrets, and a store Collection.CreateItem on the default alias:
// they are refused here (UnknownMethod), and recorded like every call.
//
// A test may lock the collection (its items are then found locked, and not read), hold the next
// calls of one member unanswered, as a service that stalls leaves them, until it answers them, and
// let go of the service's name while a reading is under way, as a service that goes away does.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/keystore.hpp"
#include "support/private_bus.hpp"

namespace orlo::testing {

struct FakeSecretItem {
  std::string name;
  std::string value;
  bool readable = true;
};

class FakeSecretService {
 public:
  explicit FakeSecretService(std::vector<FakeSecretItem> items)
      : items_(std::move(items)),
        bus_(std::make_unique<PrivateBus>(std::vector<std::string>{"org.freedesktop.secrets"},
                                          &FakeSecretService::answer, this)) {}
  ~FakeSecretService() {
    bus_.reset();  // no call comes in after this
    for (auto& [conn, message] : held_) g_object_unref(message);
  }
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  const std::string& address() const { return bus_->address(); }
  // Every call received so far.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Whether the items are found in a locked collection (SearchItems' second list, "Locked").
  void set_locked(bool locked) { locked_ = locked; }

  // The next `count` calls of `member` (as "GetSecret") are left unanswered until `answer_held`.
  void hold(std::string member, int count) {
    std::lock_guard lock(mutex_);
    hold_member_ = std::move(member);
    hold_left_ = count;
  }
  // How many calls are held unanswered now.
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Answers the calls held so far, as the service would have then.
  void answer_held() {
    std::vector<std::pair<GDBusConnection*, GDBusMessage*>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& [conn, message] : held) respond(conn, message);
  }

  // Lets go of the service's name: nobody holds it after this.
  void release_name() {
    GVariant* r = g_dbus_connection_call_sync(
        bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.secrets"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

 private:
  static std::string item_path(std::size_t i) {
    return "/org/freedesktop/secrets/collection/login/" + std::to_string(i + 1);
  }
  static constexpr char kRoot[] = "/org/freedesktop/secrets";
  static constexpr char kSession[] = "/org/freedesktop/secrets/session/1";

  static GDBusMessage* answer(GDBusConnection* conn, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* self = static_cast<FakeSecretService*>(data);
    const std::string iface = text(g_dbus_message_get_interface(message));
    const std::string member = text(g_dbus_message_get_member(message));
    const std::string path = text(g_dbus_message_get_path(message));
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(iface.substr(iface.rfind('.') + 1) + "." + member + " " + path);
      if (self->hold_left_ > 0 && member == self->hold_member_) {
        --self->hold_left_;
        self->held_.emplace_back(conn, message);  // the filter's reference, kept
        return nullptr;
      }
    }
    self->respond(conn, message);
    return nullptr;
  }

  static std::string text(const char* s) { return s ? s : ""; }

  // Sends the answer to `message`, and lets go of it.
  void respond(GDBusConnection* conn, GDBusMessage* message) const {
    GDBusMessage* reply = reply_to(message, text(g_dbus_message_get_interface(message)),
                                   text(g_dbus_message_get_member(message)), text(g_dbus_message_get_path(message)));
    g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
  }

  // The item at `path`, or null.
  const FakeSecretItem* item_at(const std::string& path) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (item_path(i) == path) return &items_[i];
    return nullptr;
  }

  GVariant* attributes_of(const FakeSecretItem& item) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&b, "{ss}", "xdg:schema", "ca.vantel.OrloDesktop.Credential");
    g_variant_builder_add(&b, "{ss}", "service", db::kKeystoreService);
    g_variant_builder_add(&b, "{ss}", "account", item.name.c_str());
    return g_variant_builder_end(&b);
  }

  // Whether every attribute asked for is one of the item's.
  bool matches(const FakeSecretItem& item, GVariant* wanted) const {
    GVariant* have = attributes_of(item);
    GVariantIter it;
    g_variant_iter_init(&it, wanted);
    const gchar *key = nullptr, *value = nullptr;
    bool all = true;
    while (all && g_variant_iter_next(&it, "{&s&s}", &key, &value)) {
      const gchar* mine = nullptr;
      all = g_variant_lookup(have, key, "&s", &mine) && std::string(mine) == value;
    }
    g_variant_unref(g_variant_ref_sink(have));
    return all;
  }

  GDBusMessage* reply_to(GDBusMessage* message, const std::string& iface, const std::string& member,
                         const std::string& path) const {
    GVariant* args = g_dbus_message_get_body(message);
    const FakeSecretItem* item = item_at(path);
    const auto ok = [&](GVariant* body) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, body);
      return reply;
    };
    if (iface == "org.freedesktop.DBus.Properties" && member == "GetAll" && path == kRoot) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      const gchar* none[] = {nullptr};
      g_variant_builder_add(&b, "{sv}", "Collections", g_variant_new_objv(none, 0));
      return ok(g_variant_new("(a{sv})", &b));
    }
    if (iface == "org.freedesktop.DBus.Properties" && member == "GetAll" && item) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "Locked", g_variant_new_boolean(locked_));
      g_variant_builder_add(&b, "{sv}", "Attributes", attributes_of(*item));
      g_variant_builder_add(&b, "{sv}", "Label", g_variant_new_string(("orlo-desktop: " + item->name).c_str()));
      g_variant_builder_add(&b, "{sv}", "Created", g_variant_new_uint64(0));
      g_variant_builder_add(&b, "{sv}", "Modified", g_variant_new_uint64(0));
      return ok(g_variant_new("(a{sv})", &b));
    }
    if (iface == "org.freedesktop.Secret.Service" && member == "OpenSession" && args &&
        g_variant_is_of_type(args, G_VARIANT_TYPE("(sv)"))) {
      const gchar* algorithm = nullptr;
      g_variant_get(args, "(&sv)", &algorithm, nullptr);
      if (std::string(algorithm) != "plain")
        return g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.NotSupported",
                                                       "only plain transfer is offered");
      return ok(g_variant_new("(vo)", g_variant_new_string(""), kSession));
    }
    if (iface == "org.freedesktop.Secret.Service" && member == "SearchItems" && args &&
        g_variant_is_of_type(args, G_VARIANT_TYPE("(a{ss})"))) {
      GVariant* wanted = g_variant_get_child_value(args, 0);
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (matches(items_[i], wanted)) g_variant_builder_add(&found, "o", item_path(i).c_str());
      g_variant_unref(wanted);
      const gchar* nothing[] = {nullptr};
      GVariant* none = g_variant_new_objv(nothing, 0);
      GVariant* matched = g_variant_builder_end(&found);
      return ok(locked_ ? g_variant_new("(@ao@ao)", none, matched) : g_variant_new("(@ao@ao)", matched, none));
    }
    if (iface == "org.freedesktop.Secret.Item" && member == "GetSecret" && item) {
      if (!item->readable)
        return g_dbus_message_new_method_error(message, "org.freedesktop.Secret.Error.NoSuchObject",
                                               "No such secret item at path: %s", path.c_str());
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", kSession, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item->value.data(), item->value.size(), 1), "text/plain");
      return ok(g_variant_new_tuple(&secret, 1));
    }
    return g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                           "the fake Secret Service has no %s.%s at %s", iface.c_str(), member.c_str(),
                                           path.c_str());
  }

  const std::vector<FakeSecretItem> items_;
  std::atomic<bool> locked_{false};
  mutable std::mutex mutex_;
  // Guarded by mutex_: the calls received, the member held and how many more, the calls held (each
  // with its reference).
  std::vector<std::string> calls_;
  std::string hold_member_;
  int hold_left_ = 0;
  std::vector<std::pair<GDBusConnection*, GDBusMessage*>> held_;
  std::unique_ptr<PrivateBus> bus_;  // last: its filter may run until it is gone
};

}  // namespace orlo::testing
