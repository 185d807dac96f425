// The secrets vault: the cipher under the master key, the check that the key
// is the one every stored value was written with, and the approval broker.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "vault/broker.h"
#include "vault/cipher.h"
#include "vault/key_source.h"

namespace kelvra::vault {

// A fixed text encrypted under the key, kept in the setting `vault_check`.
inline constexpr const char* kCheckSetting = "vault_check";

// What the Secrets page shows about the vault.
struct VaultState {
  bool available = false;
  std::string source;  // "secret-service", "keychain", "password" or ""
  std::string reason;  // why it is not available ("" when it is)
};

struct OpenOptions {
  // Read once at start (then removed from the environment): "" = none.
  std::string master_password;
  // Whether a D-Bus session bus is reachable (DBUS_SESSION_BUS_ADDRESS set).
  bool secret_service = false;
  std::string secret_tool = "secret-tool";
  // The macOS keychain is tried only where its tool exists.
  bool keychain = false;
  std::string security_tool = "security";
  // Any one stored ciphertext, when there is one: it tells whether key
  // material may be created, and it verifies a key when no check value exists yet.
  std::function<std::optional<std::string>()> sample_ciphertext;
};

class Vault {
 public:
  Vault(Cipher cipher, std::string source) : cipher_(std::move(cipher)), source_(std::move(source)) {}
  Result<std::string> Encrypt(std::string_view plaintext) const { return cipher_.Encrypt(plaintext); }
  Result<std::string> Decrypt(std::string_view ciphertext) const { return cipher_.Decrypt(ciphertext); }
  Broker& broker() { return broker_; }
  const std::string& source() const { return source_; }

 private:
  Cipher cipher_;
  std::string source_;
  Broker broker_;
};

// Chooses the key source (a password first, else the Secret Service, else
// the keychain), gets the key and verifies it against `vault_check`
// (writing it on first use). Errors: "senha mestra incorreta" for a password
// that does not match, "chave-mestra: ..." for a key source that fails, and
// the kind Unavailable when no source exists at all.
Result<std::unique_ptr<Vault>> Open(SettingsAccessor& settings, const OpenOptions& opts);
// Opens with an explicit provider (tests, and Open itself).
Result<std::unique_ptr<Vault>> OpenWith(SettingsAccessor& settings, KeyProvider& provider,
                                        const std::function<std::optional<std::string>()>& sample_ciphertext);

}  // namespace kelvra::vault
