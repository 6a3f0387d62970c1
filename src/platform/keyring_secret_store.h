#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace kelda {

// Remembered sign-in passwords in the desktop's Secret Service (GNOME Keyring, KWallet and others) through
// libsecret, one item per user name. The only place outside the desktop program that uses GLib. Safe to call
// from any thread; libsecret's synchronous calls run their own main context.
class KeyringSecretStore {
 public:
  // A store when a Secret Service is running on the session bus that `env` names (DBUS_SESSION_BUS_ADDRESS,
  // else $XDG_RUNTIME_DIR/bus); nullptr otherwise. A service that would first have to be started counts as
  // missing, so that a desktop without one never waits for its activation to time out. `env` must describe
  // this process: libsecret itself connects to the process's session bus.
  static std::unique_ptr<KeyringSecretStore> Open(const Environment& env);

  ~KeyringSecretStore();
  KeyringSecretStore(const KeyringSecretStore&) = delete;
  KeyringSecretStore& operator=(const KeyringSecretStore&) = delete;

  // False when the service refused it (a locked keyring whose unlock prompt was dismissed, for one).
  bool Store(const std::string& user, const std::string& password);
  std::optional<std::string> Lookup(const std::string& user);
  void Remove(const std::string& user);

  // The bus address Open looks at; empty when `env` names none.
  static std::string SessionBusAddress(const Environment& env);

 private:
  struct Schema;
  explicit KeyringSecretStore(std::unique_ptr<Schema> schema);

  std::unique_ptr<Schema> m_schema;
};

}  // namespace kelda
