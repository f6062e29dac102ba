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

Result<std::optional<std::string>> lookup_in_service(const KeystoreEntry& entry) {
  ORLO_TRY(ServicePtr service, running_service(bound_from_now()));
  Attributes attrs(entry.name);
  GError* raw = nullptr;
  SecretValue* value = secret_service_lookup_sync(service.get(), &kSchema, attrs.get(), nullptr, &raw);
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
  const std::string label = entry.service + ": " + entry.name;
  const std::string secret(value);
  auto service = running_service(bound_from_now());
  if (!service) return fail("Failed to store credential '" + entry.name + "': " + service.error());
  Attributes attrs(entry.name);
  SecretValue* stored = secret_value_new(secret.c_str(), -1, "text/plain");
  GError* raw = nullptr;
  gboolean ok = secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                          label.c_str(), stored, nullptr, &raw);
  secret_value_unref(stored);
  ErrorPtr err(raw);
  if (!ok) return fail("Failed to store credential '" + entry.name + "': " + util::gerror_text(err.get()));
  return {};
}

void clear_in_service(const KeystoreEntry& entry) {
  auto service = running_service(bound_from_now());
  if (!service) return;
  Attributes attrs(entry.name);
  GError* raw = nullptr;
  secret_service_clear_sync(service->get(), &kSchema, attrs.get(), nullptr, &raw);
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
    // No bus to connect to; a bus that timed out, closed or relayed a remote error is another story.
    if (err && absence && err->domain == G_IO_ERROR && err->code != G_IO_ERROR_TIMED_OUT &&
        err->code != G_IO_ERROR_CLOSED && err->code != G_IO_ERROR_DBUS_ERROR && err->code != G_IO_ERROR_CANCELLED)
      *absence = Absence::NoBus;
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
  if (!ok && service_absent(err.get())) return absent(Absence::NoService);
  if (!ok) return fail(util::gerror_text(err.get()));
  return found;
}

// The items at `paths`, their properties read, all at once: call it with at most kBatch.
std::vector<Result<ItemPtr>> make_items(BoundedCalls& calls, SecretService* service,
                                        const std::vector<std::string>& paths) {
  std::vector<BoundedCalls::Start> starts;
  for (const auto& path : paths)
    starts.emplace_back([service, &path](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_new_for_dbus_path(service, path.c_str(), SECRET_ITEM_NONE, cancel, done, data);
    });
  std::vector<Result<ItemPtr>> out;
  for (auto& made : calls.run_all(starts)) {
    if (!made) {
      out.emplace_back(fail(made.error()));
      continue;
    }
    GError* raw = nullptr;
    ItemPtr item(secret_item_new_for_dbus_path_finish(made->get(), &raw));
    ErrorPtr err(raw);
    if (item)
      out.emplace_back(std::move(item));
    else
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
std::vector<Result<std::string>> read_values(BoundedCalls& calls, const std::vector<SecretItem*>& items) {
  std::vector<BoundedCalls::Start> starts;
  for (SecretItem* item : items)
    starts.emplace_back([item](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_load_secret(item, cancel, done, data);
    });
  auto loaded = calls.run_all(starts);
  std::vector<Result<std::string>> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!loaded[i]) {
      out.emplace_back(fail(loaded[i].error()));
      continue;
    }
    GError* raw = nullptr;
    const bool ok = secret_item_load_secret_finish(items[i], loaded[i]->get(), &raw);
    ErrorPtr err(raw);
    SecretValue* value = ok ? secret_item_get_secret(items[i]) : nullptr;
    if (!ok) {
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

bool out_of_time(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline || lifetime::quitting();
}

// Reads every entry of ours (those at the paths of `only`, when given) until `deadline`, kBatch at
// a time.
Result<Reading> read_entries(std::chrono::steady_clock::time_point deadline, const std::set<std::string>* only,
                             Absence* absence) {
  BoundedCalls calls(deadline);
  ORLO_TRY(Found found, search_entries(calls, deadline, nullptr, absence));
  auto wanted = [&](const std::string& path) { return !only || only->contains(path); };
  Reading out;
  out.owner = found.owner;
  std::copy_if(found.locked.begin(), found.locked.end(), std::back_inserter(out.locked), wanted);
  std::vector<std::string> paths;
  std::copy_if(found.unlocked.begin(), found.unlocked.end(), std::back_inserter(paths), wanted);
  // An entry that failed is said as failed, unless the time ran out: then it and the rest are left.
  auto unlearnt = [&](const std::string& what, const std::string& why) {
    if (out.unread > 0 || out_of_time(deadline)) {
      if (out.unread++ == 0) out.stopped = why;
    } else {
      out.failed.push_back("'" + what + "' (" + why + ")");
    }
  };
  for (std::size_t at = 0; at < paths.size(); at += kBatch) {
    if (out.unread > 0) {
      out.unread += paths.size() - at;
      break;
    }
    const std::vector<std::string> batch(paths.begin() + at, paths.begin() + std::min(paths.size(), at + kBatch));
    auto items = make_items(calls, found.service.get(), batch);
    std::vector<SecretItem*> readable;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!items[i]) {
        unlearnt(batch[i], items[i].error());
        continue;
      }
      std::string name = entry_name_of(items[i]->get());
      if (name.empty()) continue;
      readable.push_back(items[i]->get());
      names.push_back(std::move(name));
    }
    auto values = read_values(calls, readable);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        out.values.emplace_back(std::move(names[i]), std::move(*values[i]));
      else
        unlearnt(names[i], values[i].error());
    }
  }
  return out;
}

}  // namespace orlo::db::keyring
