/*
 * Keeps sign-in passwords in the desktop Secret Service through libsecret. Open first works out
 * the session bus address and asks the bus daemon whether the secrets name has an owner. Only then
 * does it build a schema with the single string attribute "user". Store, Lookup and Remove pass
 * that schema and a user name to libsecret's synchronous password calls. Each GError they receive
 * is handed to an ErrorPtr, which frees it when the call returns.
 */
#include "platform/keyring_secret_store.h"

#include <libsecret/secret.h>
#include <unistd.h>

namespace kelda {
namespace {

// The well-known bus name the Secret Service owns; the NameHasOwner query asks about this name.
constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// A running service answers at once; the bus itself answers within this time or is as good as absent.
constexpr int kBusCallTimeoutMs = 2000;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

bool SecretServiceRunning(const std::string& address) {
  GError* rawError = nullptr;
  // A private connection is opened to the given address rather than the shared session connection.
  // It authenticates and registers on the bus as a client, and the unique_ptr drops it on every
  // return path.
  std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &rawError));
  // The error is owned at once, so it is freed whether or not the connection was made.
  ErrorPtr error(rawError);
  if (!connection) return false;

  // GLib requires the error pointer to be null before it is passed again.
  rawError = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, &rawError);
  error.reset(rawError);
  bool running = false;
  if (reply) {
    gboolean owned = FALSE;
    // The reply type was fixed to "(b)" in the call, so the boolean can be read directly.
    g_variant_get(reply, "(b)", &owned);
    running = owned;
    g_variant_unref(reply);
  }
  // The connection served only this one query and is closed before its last reference is dropped.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return running;
}

}  // namespace

// The item kind the passwords are filed under; one string attribute, the user name.
struct KeyringSecretStore::Schema {
  // Value-initialized, so every attribute slot not set in Open stays zeroed.
  SecretSchema schema{};
};

std::string KeyringSecretStore::SessionBusAddress(const Environment& env) {
  std::string address = env.get("DBUS_SESSION_BUS_ADDRESS");
  // With no explicit address, "/run/user/1000" as XDG_RUNTIME_DIR yields
  // "unix:path=/run/user/1000/bus", but only if that socket exists.
  if (!address.empty()) return address;
  const std::string runtimeDir = env.get("XDG_RUNTIME_DIR");
  if (runtimeDir.empty()) return {};
  const std::string socket = runtimeDir + "/bus";
  if (access(socket.c_str(), F_OK) != 0) return {};
  return "unix:path=" + socket;
}

std::unique_ptr<KeyringSecretStore> KeyringSecretStore::Open(const Environment& env) {
  const std::string address = SessionBusAddress(env);
  if (address.empty() || !SecretServiceRunning(address)) return nullptr;

  // The schema lives on the heap, owned by the store, because every libsecret call is handed a
  // pointer to it.
  auto schema = std::make_unique<Schema>();
  schema->schema.name = "org.kelda.SignInPassword";
  schema->schema.flags = SECRET_SCHEMA_NONE;
  schema->schema.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The entry with a null name ends the attribute list.
  schema->schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return std::unique_ptr<KeyringSecretStore>(new KeyringSecretStore(std::move(schema)));
}

KeyringSecretStore::KeyringSecretStore(std::unique_ptr<Schema> schema) : m_schema(std::move(schema)) {}

KeyringSecretStore::~KeyringSecretStore() = default;

bool KeyringSecretStore::Store(const std::string& user, const std::string& password) {
  GError* rawError = nullptr;
  const std::string label = "Kelda sign-in of " + user;
  const gboolean stored =
      secret_password_store_sync(&m_schema->schema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 password.c_str(), nullptr, &rawError, "user", user.c_str(), nullptr);
  ErrorPtr error(rawError);
  // Success needs both a true result and no error.
  return stored && !error;
}

std::optional<std::string> KeyringSecretStore::Lookup(const std::string& user) {
  GError* rawError = nullptr;
  gchar* password =
      secret_password_lookup_sync(&m_schema->schema, nullptr, &rawError, "user", user.c_str(), nullptr);
  ErrorPtr error(rawError);
  // A missing item and a failed lookup both give no value.
  if (!password) return std::nullopt;
  std::string result(password);
  // The string was allocated by libsecret and is released with its own function after it is copied
  // into result.
  secret_password_free(password);
  return result;
}

void KeyringSecretStore::Remove(const std::string& user) {
  GError* rawError = nullptr;
  // The result is not reported; only the error is freed.
  secret_password_clear_sync(&m_schema->schema, nullptr, &rawError, "user", user.c_str(), nullptr);
  ErrorPtr error(rawError);
}

}  // namespace kelda
