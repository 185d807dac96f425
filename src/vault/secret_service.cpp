// The master key in the desktop's Secret Service, through `secret-tool`.
#include <openssl/crypto.h>

#include "core/hex.h"
#include "core/process.h"
#include "vault/key_material.h"
#include "vault/key_source.h"

namespace kelvra::vault {

namespace {
using namespace detail;

class SecretServiceProvider : public KeyProvider {
 public:
  explicit SecretServiceProvider(std::string program) : program_(std::move(program)) {}

  Result<std::string> MasterKey(bool may_create) override {
    auto found = RunTool(program_, {"lookup", "service", kKeyService, "account", kKeyAccount});
    if (found.status) {
      // An item that is there but unreadable is never replaced: it may be
      // the only copy of the key some value was written with.
      auto key = ParseKeyHex(found.Stdout);
      OPENSSL_cleanse(found.Stdout.data(), found.Stdout.size());
      if (!key) return Fail("chave-mestra: item do Secret Service malformado");
      return std::move(*key);
    }
    // secret-tool says "not found" with exit status 1 and no output at all;
    // a missing bus or a locked keyring exits 1 too, but with a message.
    bool absent = ExitedWith(found, 1) && found.Stdout.empty() && found.Stderr.empty();
    if (!absent) return Fail("chave-mestra: secret-tool falhou: " + FailureText(found));
    if (!may_create)
      return Fail(
          "chave-mestra não encontrada no Secret Service, mas há segredos cifrados; recrie o item ou restaure o "
          "chaveiro");
    return Create();
  }

  std::string Source() const override { return "secret-service"; }

 private:
  Result<std::string> Create() {
    auto key = RandomKeyBytes(kMasterKeySize);
    if (!key) return key;
    // The key goes on standard input: a command line is visible to every user.
    auto stored =
        RunTool(program_, {"store", "--label=Kelvra", "service", kKeyService, "account", kKeyAccount}, HexEncode(*key));
    if (!stored.status) {
      OPENSSL_cleanse(key->data(), key->size());
      return Fail("chave-mestra: secret-tool store falhou: " + FailureText(stored));
    }
    return key;
  }

  std::string program_;
};
}  // namespace

std::unique_ptr<KeyProvider> NewSecretServiceProvider(std::string program) {
  return std::make_unique<SecretServiceProvider>(std::move(program));
}

}  // namespace kelvra::vault
