// The master key in the macOS keychain, through `security`.
#include <openssl/crypto.h>

#include "core/hex.h"
#include "core/process.h"
#include "vault/key_material.h"
#include "vault/key_source.h"

namespace kelvra::vault {

namespace {
using namespace detail;

// `security` exits with this status when the item is not in the keychain
// (errSecItemNotFound).
constexpr int kItemNotFound = 44;

class KeychainProvider : public KeyProvider {
 public:
  explicit KeychainProvider(std::string program) : program_(std::move(program)) {}

  Result<std::string> MasterKey(bool may_create) override {
    auto found = RunTool(program_, {"find-generic-password", "-a", kKeyAccount, "-s", kKeyService, "-w"});
    if (found.status) {
      // An unreadable item is never replaced (see the Secret Service source).
      auto key = ParseKeyHex(found.Stdout);
      OPENSSL_cleanse(found.Stdout.data(), found.Stdout.size());
      if (!key) return Fail("chave-mestra: item do chaveiro do macOS malformado");
      return std::move(*key);
    }
    if (!ExitedWith(found, kItemNotFound)) return Fail("chave-mestra: security falhou: " + FailureText(found));
    if (!may_create)
      return Fail(
          "chave-mestra não encontrada no chaveiro do macOS, mas há segredos cifrados; recrie o item ou restaure o "
          "chaveiro");
    return Create();
  }

  std::string Source() const override { return "keychain"; }

 private:
  Result<std::string> Create() {
    auto key = RandomKeyBytes(kMasterKeySize);
    if (!key) return key;
    // With -w last and no value, `security` prompts for the password on
    // standard input, twice (entry and confirmation), so the key never
    // appears on a command line. No -U: an existing item is never replaced.
    std::string hex = HexEncode(*key);
    std::string input = hex + "\n" + hex + "\n";
    OPENSSL_cleanse(hex.data(), hex.size());
    auto stored =
        RunTool(program_, {"add-generic-password", "-a", kKeyAccount, "-s", kKeyService, "-w"}, std::move(input));
    if (!stored.status) {
      OPENSSL_cleanse(key->data(), key->size());
      return Fail("chave-mestra: security add-generic-password falhou: " + FailureText(stored));
    }
    return key;
  }

  std::string program_;
};
}  // namespace

std::unique_ptr<KeyProvider> NewKeychainProvider(std::string program) {
  return std::make_unique<KeychainProvider>(std::move(program));
}

}  // namespace kelvra::vault
