/*
 * Wraps the platform keyring in the SecretStore interface. OpenDesktopSecretStore opens the
 * keyring and, only when that succeeds, hands its ownership to an adapter whose three operations
 * pass each call on unchanged.
 */
#include "account/desktop_secret_store.h"

#include <utility>

#include "platform/keyring_secret_store.h"

namespace kelda {
namespace {

class KeyringAdapter final : public SecretStore {
 public:
  explicit KeyringAdapter(std::unique_ptr<KeyringSecretStore> keyring) : m_keyring(std::move(keyring)) {}

  bool Store(const std::string& user, const std::string& password) override {
    return m_keyring->Store(user, password);
  }
  std::optional<std::string> Lookup(const std::string& user) override { return m_keyring->Lookup(user); }
  void Remove(const std::string& user) override { m_keyring->Remove(user); }

 private:
  std::unique_ptr<KeyringSecretStore> m_keyring;
};

}  // namespace

std::unique_ptr<SecretStore> OpenDesktopSecretStore(const Environment& env) {
  auto keyring = KeyringSecretStore::Open(env);
  // When no keyring opens, the result is nullptr rather than an adapter around null, so callers
  // need only test the pointer.
  if (!keyring) return nullptr;
  return std::make_unique<KeyringAdapter>(std::move(keyring));
}

}  // namespace kelda
