#include "db/keystore_entries.hpp"

#include <algorithm>
#include <iterator>

#include "util/gerror_text.hpp"
#include "util/lifetime.hpp"

namespace orlo::db::keyring {

const SecretSchema kSchema = {
    "ca.vantel.OrloDesktop.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};


namespace {

// The attributes of our entry `name`.
class Attributes {
 public:
  explicit Attributes(const std::string& name)
      : table_(secret_attributes_build(&kSchema, "service", kKeystoreService, "account", name.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// A Secret Service that went away (or never came) is not one that holds nothing: its entries are
// unknown until it runs again.
constexpr const char* kNotRunning = "the Secret Service is not running";

// The proxy of the running service. Error: none runs, or it did not answer by `deadline`.
Result<ServicePtr> running_service(std::chrono::steady_clock::time_point deadline) {
  ORLO_TRY(OpenedService opened, open_service(deadline));
  if (opened.service) return std::move(opened.service);
  if (service_absent(opened.error.get())) return fail(kNotRunning);
  return fail(util::gerror_text(opened.error.get()));
}

std::vector<std::string> paths_of(gchar** paths) {
  std::vector<std::string> out;
  for (gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  return out;
}

}  // namespace

bool service_absent(const GError* err) {
  return g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool no_bus(const GError* err) {
  return err && err->domain == G_IO_ERROR && err->code != G_IO_ERROR_TIMED_OUT && err->code != G_IO_ERROR_CLOSED &&
         err->code != G_IO_ERROR_DBUS_ERROR && err->code != G_IO_ERROR_CANCELLED;
}

namespace {

// Whether `err` is a failure of the service or of the bus to it (gone, silent, the connection
// lost, a call cancelled) rather than an answer about the entry (no such item, not text).
bool service_failure(const GError* err) {
  if (!err) return false;
  if (err->domain == G_IO_ERROR) return err->code != G_IO_ERROR_DBUS_ERROR;  // that one the service answered
  if (err->domain != G_DBUS_ERROR) return false;
  switch (err->code) {
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_MEMORY:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_LIMITS_EXCEEDED:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::optional<std::string>> lookup_in_service(const KeystoreEntry& entry) {
  const auto deadline = bound_from_now();
  ORLO_TRY(ServicePtr service, running_service(deadline));
  Attributes attrs(entry.name);
  BoundedCalls calls(deadline);
  ORLO_TRY(AsyncResultPtr done, calls.run([&](GCancellable* cancel, GAsyncReadyCallback cb, gpointer data) {
             secret_service_lookup(service.get(), &kSchema, attrs.get(), cancel, cb, data);
           }));
  GError* raw = nullptr;
  SecretValue* value = secret_service_lookup_finish(service.get(), done.get(), &raw);
  ErrorPtr err(raw);
  if (err) return fail(util::gerror_text(err.get()));
  if (!value) return std::optional<std::string>();
  const gchar* text = secret_value_get_text(value);
  std::optional<std::string> out = text ? std::optional<std::string>(text) : std::nullopt;
  secret_value_unref(value);  // wipes the copy libsecret made
  if (!out) return fail("the value is not text");
  return out;
}

Status store_in_service(const KeystoreEntry& entry, std::string_view value) {
  const auto deadline = bound_from_now();
  const std::string label = entry.service + ": " + entry.name;
  const std::string secret(value);
  auto service = running_service(deadline);
  if (!service) return fail("Failed to store credential '" + entry.name + "': " + service.error());
  Attributes attrs(entry.name);
  SecretValue* stored = secret_value_new(secret.c_str(), -1, "text/plain");
  BoundedCalls calls(deadline);
  auto done = calls.run([&](GCancellable* cancel, GAsyncReadyCallback cb, gpointer data) {
    secret_service_store(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), stored,
                         cancel, cb, data);
  });
  secret_value_unref(stored);
  if (!done) return fail("Failed to store credential '" + entry.name + "': " + done.error());
  GError* raw = nullptr;
  const gboolean ok = secret_service_store_finish(service->get(), done->get(), &raw);
  ErrorPtr err(raw);
  if (!ok) return fail("Failed to store credential '" + entry.name + "': " + util::gerror_text(err.get()));
  return {};
}

void clear_in_service(const KeystoreEntry& entry) {
  const auto deadline = bound_from_now();
  auto service = running_service(deadline);
  if (!service) return;
  Attributes attrs(entry.name);
  BoundedCalls calls(deadline);
  auto done = calls.run([&](GCancellable* cancel, GAsyncReadyCallback cb, gpointer data) {
    secret_service_clear(service->get(), &kSchema, attrs.get(), cancel, cb, data);
  });
  if (!done) return;
  GError* raw = nullptr;
  (void)secret_service_clear_finish(service->get(), done->get(), &raw);
  ErrorPtr err(raw);  // ignored: deletion never fails
}

// Our entries (of the entry `name`, when given), their values not read. `absence`: set when there
// is no session bus to reach (a headless start: no store runs at all) or no Secret Service on it;
// the search fails then, since what a service that is not there holds is not known.
Result<Found> search_entries(BoundedCalls& calls, std::chrono::steady_clock::time_point deadline,
                             const std::string* name, Absence* absence) {
  ORLO_TRY(OpenedService opened, open_service(deadline));
  auto absent = [&](Absence why) {
    if (absence) *absence = why;
    return fail(kNotRunning);
  };
  if (!opened.service) {
    const GError* err = opened.error.get();
    if (absence && no_bus(err)) *absence = Absence::NoBus;
    if (service_absent(err)) return absent(Absence::NoService);
    return fail(util::gerror_text(err));
  }
  GHashTable* attrs = name ? secret_attributes_build(&kSchema, "service", kKeystoreService, "account", name->c_str(),
                                                     nullptr)
                           : secret_attributes_build(&kSchema, "service", kKeystoreService, nullptr);
  SecretService* service = opened.service.get();
  auto searched = calls.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    secret_service_search_for_dbus_paths(service, &kSchema, attrs, cancel, done, data);
  });
  g_hash_table_unref(attrs);
  if (!searched) return fail(searched.error());
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* raw = nullptr;
  const bool ok = secret_service_search_for_dbus_paths_finish(service, searched->get(), &unlocked, &locked, &raw);
  ErrorPtr err(raw);
  Found found{std::move(opened.service), std::move(opened.owner), paths_of(unlocked), paths_of(locked)};
  // The service the proxy was opened on went away before it answered.
  if (!ok && service_absent(err.get())) return absent(Absence::Gone);
  if (!ok) return fail(util::gerror_text(err.get()));
  return found;
}

// The items at `paths`, their properties read, all at once: call it with at most kBatch.
std::vector<Result<ItemPtr>> make_items(BoundedCalls& calls, SecretService* service,
                                        const std::vector<std::string>& paths, std::vector<bool>* of_service) {
  std::vector<BoundedCalls::Start> starts;
  for (const auto& path : paths)
    starts.emplace_back([service, &path](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_new_for_dbus_path(service, path.c_str(), SECRET_ITEM_NONE, cancel, done, data);
    });
  std::vector<Result<ItemPtr>> out;
  if (of_service) of_service->assign(paths.size(), false);
  for (auto& made : calls.run_all(starts)) {
    const std::size_t i = out.size();
    if (!made) {  // the bound or the quit came first
      if (of_service) (*of_service)[i] = true;
      out.emplace_back(fail(made.error()));
      continue;
    }
    GError* raw = nullptr;
    ItemPtr item(secret_item_new_for_dbus_path_finish(made->get(), &raw));
    ErrorPtr err(raw);
    if (item) {
      out.emplace_back(std::move(item));
      continue;
    }
    if (of_service) (*of_service)[i] = service_failure(err.get());
    out.emplace_back(fail(util::gerror_text(err.get())));
  }
  return out;
}

std::string entry_name_of(SecretItem* item) {
  GHashTable* attrs = secret_item_get_attributes(item);
  const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
  std::string name = account ? account : "";
  g_hash_table_unref(attrs);
  return name;
}

// The value of each unlocked item, read without prompting the user, all at once: call it with at
// most kBatch.
std::vector<Result<std::string>> read_values(BoundedCalls& calls, const std::vector<SecretItem*>& items,
                                             std::vector<bool>* of_service) {
  std::vector<BoundedCalls::Start> starts;
  for (SecretItem* item : items)
    starts.emplace_back([item](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_load_secret(item, cancel, done, data);
    });
  auto loaded = calls.run_all(starts);
  std::vector<Result<std::string>> out;
  if (of_service) of_service->assign(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!loaded[i]) {  // the bound or the quit came first
      if (of_service) (*of_service)[i] = true;
      out.emplace_back(fail(loaded[i].error()));
      continue;
    }
    GError* raw = nullptr;
    const bool ok = secret_item_load_secret_finish(items[i], loaded[i]->get(), &raw);
    ErrorPtr err(raw);
    SecretValue* value = ok ? secret_item_get_secret(items[i]) : nullptr;
    if (!ok) {
      if (of_service) (*of_service)[i] = service_failure(err.get());
      out.emplace_back(fail(util::gerror_text(err.get())));
      continue;
    }
    if (!value) {
      out.emplace_back(fail("the Secret Service gave no value"));
      continue;
    }
    const gchar* text = secret_value_get_text(value);
    if (text)
      out.emplace_back(std::string(text));
    else
      out.emplace_back(fail("the value is not text"));
    secret_value_unref(value);
  }
  return out;
}

namespace {

// The unique name the proxy sends to now; empty while nobody holds the service's name.
std::string owner_of(SecretService* service) {
  gchar* name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

}  // namespace

bool out_of_time(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline || lifetime::quitting();
}

Result<Reading> read_entries(std::chrono::steady_clock::time_point deadline, const std::set<std::string>* only,
                             Absence* absence, const OnBatch& on_batch) {
  BoundedCalls calls(deadline);
  ORLO_TRY(Found found, search_entries(calls, deadline, nullptr, absence));
  auto wanted = [&](const std::string& path) { return !only || only->contains(path); };
  Reading out;
  out.owner = found.owner;
  std::copy_if(found.locked.begin(), found.locked.end(), std::back_inserter(out.locked), wanted);
  std::vector<std::string> paths;
  std::copy_if(found.unlocked.begin(), found.unlocked.end(), std::back_inserter(paths), wanted);
  // An entry that failed for a reason of its own is said as failed. One the service failed (it went
  // away or stopped answering), or whose time ran out, is left, with every entry after it: the
  // reading did not complete.
  auto leave = [&](const std::string& path, const std::string& why) {
    if (out.unread++ == 0) out.stopped = why;
    out.left.push_back(path);
  };
  std::vector<std::string> failed_paths;  // of this batch's failures of their own
  auto unlearnt = [&](const std::string& path, const std::string& what, const std::string& why, bool of_service) {
    if (out.unread > 0 || of_service || out_of_time(deadline))
      return leave(path, why);
    out.failed.push_back("'" + what + "' (" + why + ")");
    failed_paths.push_back(path);
  };
  // The service's owner when the reading began. The proxy follows the name: once that owner has
  // gone, its calls go to whatever holds the name now (one the bus starts on demand answers for
  // items it does not know), so what fails after that is not the entry's own.
  const std::string began = owner_of(found.service.get());
  for (std::size_t at = 0; at < paths.size(); at += kBatch) {
    // Gone before this batch: it and every entry after it are left, each counted once.
    const bool gone = out.unread == 0 && !began.empty() && owner_of(found.service.get()) != began;
    if (gone) out.stopped = "the Secret Service went away";
    if (gone || out.unread > 0) {
      out.unread += paths.size() - at;
      out.left.insert(out.left.end(), paths.begin() + static_cast<std::ptrdiff_t>(at), paths.end());
      break;
    }
    const std::vector<std::string> batch(paths.begin() + at, paths.begin() + std::min(paths.size(), at + kBatch));
    const std::size_t failed_before = out.failed.size();
    failed_paths.clear();
    std::vector<bool> of_service;
    auto items = make_items(calls, found.service.get(), batch, &of_service);
    std::vector<SecretItem*> readable;
    std::vector<std::string> names, item_paths;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!items[i]) {
        unlearnt(batch[i], batch[i], items[i].error(), of_service[i]);
        continue;
      }
      std::string name = entry_name_of(items[i]->get());
      if (name.empty()) continue;
      readable.push_back(items[i]->get());
      names.push_back(std::move(name));
      item_paths.push_back(batch[i]);
    }
    auto values = read_values(calls, readable, &of_service);
    const std::size_t before = out.values.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        out.values.emplace_back(std::move(names[i]), std::move(*values[i]));
      else
        unlearnt(item_paths[i], names[i], values[i].error(), of_service[i]);
    }
    if (on_batch && out.values.size() > before)
      on_batch({out.values.begin() + static_cast<std::ptrdiff_t>(before), out.values.end()});
    if (!began.empty() && owner_of(found.service.get()) != began && !failed_paths.empty()) {
      out.failed.resize(failed_before);
      for (const auto& path : failed_paths) leave(path, "the Secret Service went away");
    }
  }
  return out;
}

}  // namespace orlo::db::keyring
