#include <libsecret/secret.h>

#include "platform/secret_store.hpp"

namespace wavelark::platform {
namespace {

// DONT_MATCH_NAME: lookups match on `service` and `account` alone, so items that another tool filed
// under the same two attributes (secret-tool, an older build) are found too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.wavelark.Token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

std::string take_error(GError* error, const char* fallback) {
  std::string name;
  if (error && g_dbus_error_is_remote_error(error)) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    if (remote) name = remote;
    g_free(remote);
  }
  const bool locked = error && ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                                (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED));
  std::string text = error && error->message && *error->message ? error->message : fallback;
  if (error) g_error_free(error);
  if (locked) return std::string(kKeychainLocked);
  return keychain_error_text(name, text);
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    const std::string acct(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                acct.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(take_error(error, "Keychain read failed"));
    }
    if (!secret) {
      // A locked keyring whose unlock prompt was dismissed answers like an empty one. Telling the person
      // "not logged in" then would send them to a sign-in whose tokens are already stored: look whether
      // the item is there behind the lock.
      if (item_is_locked(acct)) return fail(std::string(kKeychainLocked));
      return std::optional<std::string>{};
    }
    std::optional<std::string> out{std::string(secret)};
    secret_password_free(secret);  // wipes the copy libsecret handed out
    return out;
  }

  Status write(std::string_view account, std::string_view secret) override {
    const std::string acct(account);
    const std::string label = service_ + ": " + acct;
    // Stored without a schema so the item carries only `service` and `account` (a schema would add
    // xdg:schema), the same shape `secret-tool store` gives.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(acct.c_str()));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error || !stored) return fail(take_error(error, "Keychain write failed"));
    return {};
  }

  Status remove(std::string_view account) override {
    const std::string acct(account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", acct.c_str(),
                               nullptr);
    if (error) return fail(take_error(error, "Keychain delete failed"));
    return {};
  }

 private:
  // Whether an item for `account` exists and is locked. Searches without unlocking, so no prompt opens.
  bool item_is_locked(const std::string& account) const {
    GError* error = nullptr;
    GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               service_.c_str(), "account", account.c_str(), nullptr);
    if (error) g_error_free(error);
    bool locked = false;
    for (GList* l = found; l; l = l->next)
      if (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data))) locked = true;
    g_list_free_full(found, g_object_unref);
    return locked;
  }

  std::string service_;
};

}  // namespace

std::string keychain_error_text(std::string_view dbus_error, std::string_view message) {
  // Nobody owns the Secret Service's name and nothing can be started for it, or there is no session bus.
  const bool no_service = dbus_error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                          dbus_error == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                          dbus_error.starts_with("org.freedesktop.DBus.Error.Spawn") ||
                          message.find("org.freedesktop.secrets") != std::string_view::npos ||
                          message.find("Cannot autolaunch D-Bus") != std::string_view::npos ||
                          message.find("DBUS_SESSION_BUS_ADDRESS") != std::string_view::npos;
  if (no_service) return std::string(kNoSecretService);
  if (dbus_error == "org.freedesktop.Secret.Error.IsLocked") return std::string(kKeychainLocked);
  return std::string(message);
}

std::shared_ptr<SecretStore> make_libsecret_store(std::string service) {
  return std::make_shared<LibsecretStore>(std::move(service));
}

}  // namespace wavelark::platform
