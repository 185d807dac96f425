// The master key stretched from a master password with scrypt.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/hex.h"
#include "core/text.h"
#include "vault/key_material.h"
#include "vault/key_source.h"

namespace kelvra::vault {

namespace {
using namespace detail;

constexpr const char* kSaltSetting = "vault_salt";
constexpr size_t kSaltSize = 16;
// scrypt cost: N=2^15, r=8, p=1 needs about 32 MiB of memory.
constexpr uint64_t kScryptN = 32768, kScryptR = 8, kScryptP = 1;
constexpr uint64_t kScryptMaxMem = 64ull << 20;

class PasswordProvider : public KeyProvider {
 public:
  PasswordProvider(SettingsAccessor& settings, std::string password)
      : settings_(settings), password_(std::move(password)) {}
  ~PasswordProvider() override { OPENSSL_cleanse(password_.data(), password_.size()); }

  Result<std::string> MasterKey(bool may_create) override {
    if (password_.empty()) return Fail("senha mestra vazia: nenhuma chave é derivada de uma senha vazia");
    auto salt = Salt(may_create);
    if (!salt) return Fail(salt.error());
    std::string key(kMasterKeySize, '\0');
    if (EVP_PBE_scrypt(password_.data(), password_.size(), reinterpret_cast<const unsigned char*>(salt->data()),
                       salt->size(), kScryptN, kScryptR, kScryptP, kScryptMaxMem,
                       reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
      return Fail("chave-mestra: scrypt falhou");
    }
    return key;
  }

  std::string Source() const override { return "password"; }

 private:
  // The stored salt; a new one only when none exists and nothing was ever
  // encrypted. A salt that cannot be read is never replaced: every value was
  // written under the key it gave.
  Result<std::string> Salt(bool may_create) {
    auto hex = std::string(TrimSpace(settings_.GetSetting(kSaltSetting, "")));
    if (!hex.empty()) {
      auto salt = hex.size() == 2 * kSaltSize ? HexDecode(hex) : std::nullopt;
      if (!salt) return Fail("vault_salt ilegível: o cofre não pode ser aberto");
      return *salt;
    }
    if (!may_create) return Fail("vault_salt ausente, mas há segredos cifrados: o cofre não pode ser aberto");
    auto salt = RandomKeyBytes(kSaltSize);
    if (!salt) return salt;
    if (auto st = settings_.SetSetting(kSaltSetting, HexEncode(*salt)); !st)
      return Fail(Wrap("vault_salt: não foi possível gravar", st.error()));
    return salt;
  }

  SettingsAccessor& settings_;
  std::string password_;
};
}  // namespace

std::unique_ptr<KeyProvider> NewPasswordProvider(SettingsAccessor& settings, std::string password) {
  return std::make_unique<PasswordProvider>(settings, std::move(password));
}

}  // namespace kelvra::vault
