// Where the master key comes from: the desktop's Secret Service (through
// `secret-tool`), the macOS keychain (through `security`), or a master
// password stretched with scrypt. Each source creates key material only when
// it is truly absent and nothing was ever encrypted; otherwise it fails.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace kelvra::vault {

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // The 32-byte key. `may_create`: no ciphertext exists, so a missing key may
  // be created and stored; otherwise a missing key is an error.
  virtual Result<std::string> MasterKey(bool may_create) = 0;
  // "secret-service", "keychain" or "password".
  virtual std::string Source() const = 0;
};

// The settings the password source keeps its salt in (the store is one).
class SettingsAccessor {
 public:
  virtual ~SettingsAccessor() = default;
  virtual std::string GetSetting(const std::string& key, const std::string& def) = 0;
  virtual Status SetSetting(const std::string& key, const std::string& value) = 0;
};

// `program`: "secret-tool" or a path to it (tests use a fake).
std::unique_ptr<KeyProvider> NewSecretServiceProvider(std::string program = "secret-tool");
// `program`: "security" or a path to it.
std::unique_ptr<KeyProvider> NewKeychainProvider(std::string program = "security");
// The salt lives in the setting `vault_salt` (32 lowercase hex digits).
std::unique_ptr<KeyProvider> NewPasswordProvider(SettingsAccessor& settings, std::string password);

}  // namespace kelvra::vault
