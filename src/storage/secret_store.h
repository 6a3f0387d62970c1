#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelda {

// Where remembered sign-in passwords live, so that none is ever written to a settings file in the clear.
// Called from the command thread and the sign-in path; implementations must be safe to call from any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // False when the password could not be kept; the caller then treats it as not remembered.
  virtual bool Store(const std::string& user, const std::string& password) = 0;
  virtual std::optional<std::string> Lookup(const std::string& user) = 0;
  virtual void Remove(const std::string& user) = 0;
};

// Keeps passwords for the lifetime of the process only: for tests, and for desktops without a keyring.
class MemorySecretStore final : public SecretStore {
 public:
  bool Store(const std::string& user, const std::string& password) override {
    std::lock_guard lock(m_mutex);
    m_passwords[user] = password;
    return true;
  }
  std::optional<std::string> Lookup(const std::string& user) override {
    std::lock_guard lock(m_mutex);
    auto it = m_passwords.find(user);
    if (it == m_passwords.end()) return std::nullopt;
    return it->second;
  }
  void Remove(const std::string& user) override {
    std::lock_guard lock(m_mutex);
    m_passwords.erase(user);
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_passwords;
};

}  // namespace kelda
