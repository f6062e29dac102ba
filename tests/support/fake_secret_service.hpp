#pragma once
// A Secret Service on a private D-Bus session: the part of org.freedesktop.Secret.Service that
// libsecret uses to find our entries and read their values, over a session of plain transfer.
// It holds one unlocked collection of items, each an entry name (the "account" attribute under
// the service "orlo-desktop") and its value; an item made unreadable answers its read with the
// error gnome-keyring gives for an item gone between the search and the read. Every call it
// received is recorded ("Interface.Member path"). Point DBUS_SESSION_BUS_ADDRESS at `address()`
// (SessionBusSwitch).
//
// What libsecret (0.20) sends for a search and the reads of its items, as recorded here:
// Properties.GetAll of the service (its "Collections"), SearchItems, Properties.GetAll of each
// item found (Locked, Attributes…), OpenSession("plain") at the first read, then
// Item.GetSecret(session) for each value. A lookup by attributes (secret_password_lookup) asks
// SearchItems then Service.GetSecrets, and a store Collection.CreateItem on the default alias:
// they are refused here (UnknownMethod), and recorded like every call.
#include <memory>
#include <mutex>
#include <string>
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

  const std::string& address() const { return bus_->address(); }
  // Every call received so far.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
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
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    const std::string iface = text(g_dbus_message_get_interface(message));
    const std::string member = text(g_dbus_message_get_member(message));
    const std::string path = text(g_dbus_message_get_path(message));
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(iface.substr(iface.rfind('.') + 1) + "." + member + " " + path);
    }
    GDBusMessage* reply = self->reply_to(message, iface, member, path);
    g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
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
      g_variant_builder_add(&b, "{sv}", "Locked", g_variant_new_boolean(FALSE));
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
      const gchar* none[] = {nullptr};
      return ok(g_variant_new("(ao@ao)", &found, g_variant_new_objv(none, 0)));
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
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::unique_ptr<PrivateBus> bus_;  // last: its filter may run until it is gone
};

}  // namespace orlo::testing
