/*
 * Opens a vault in two stages: one function picks a key provider from the options, the other gets
 * the key and tests it against what is already stored. Stored state is read before the key is
 * asked for, because it decides whether the provider may make new key material. The check value is
 * written after the key has passed its test, so a rejected key leaves no trace in the settings.
 */
#include "vault/vault.h"

#include <openssl/crypto.h>

#include "core/hex.h"
#include "core/log.h"
#include "core/text.h"

namespace kelvra::vault {

namespace {
// The text kept encrypted in `vault_check`.
constexpr std::string_view kCheckText = "kelvra-vault-check";

Error Mismatch(const KeyProvider& provider) {
  if (provider.Source() == "password") return Error("senha mestra incorreta");
  return Error("chave-mestra não confere com os segredos guardados");
}

// True when the key opens what was written before: the check value when
// there is one, else the sample. Errors only for an unreadable check value.
Result<bool> KeyMatches(const Cipher& cipher, std::string_view check_hex, const std::optional<std::string>& sample) {
  if (!check_hex.empty()) {
    auto check = HexDecode(check_hex);
    if (!check) return Fail("vault_check ilegível: o cofre não pode ser aberto");
    // A decryption that fails turns into false, not an error, so OpenWith answers with the wording
    // of Mismatch for the key source in use.
    auto plain = cipher.Decrypt(*check);
    return plain && *plain == kCheckText;
  }
  // Without a check value it is enough that the sample decrypts; its text is not compared. With
  // neither, nothing contradicts the key and it is accepted.
  if (sample) return cipher.Decrypt(*sample).has_value();
  return true;
}

std::string_view SourceName(const std::string& source) {
  if (source == "secret-service") return "do Secret Service";
  if (source == "keychain") return "do chaveiro do macOS";
  if (source == "password") return "da senha mestra";
  return "de fonte desconhecida";
}
}  // namespace

Result<std::unique_ptr<Vault>> OpenWith(SettingsAccessor& settings, KeyProvider& provider,
                                        const std::function<std::optional<std::string>()>& sample_ciphertext) {
  // An empty function counts as no sample, since calling it would throw.
  std::optional<std::string> sample = sample_ciphertext ? sample_ciphertext() : std::nullopt;
  std::string check_hex(TrimSpace(settings.GetSetting(kCheckSetting, "")));
  // Key material may be made only while nothing was ever encrypted.
  bool may_create = check_hex.empty() && !sample;
  auto key = provider.MasterKey(may_create);
  if (!key) return Fail(key.error());
  auto cipher = Cipher::New(*key);
  // The cipher is already built, so this copy of the key is wiped on success and failure alike,
  // before any later return.
  OPENSSL_cleanse(key->data(), key->size());
  if (!cipher) return Fail(cipher.error());

  auto matches = KeyMatches(*cipher, check_hex, sample);
  if (!matches) return Fail(matches.error());
  if (!*matches) return Fail(Mismatch(provider));
  // An empty check here means the key opened the sample or nothing was stored. Once this is
  // written, later opens compare against it and may_create is false.
  if (check_hex.empty()) {
    auto check = cipher->Encrypt(kCheckText);
    if (!check) return Fail(check.error());
    if (auto st = settings.SetSetting(kCheckSetting, HexEncode(*check)); !st)
      return Fail(Wrap("vault_check: não foi possível gravar", st.error()));
  }
  auto source = provider.Source();
  Logf("vault: chave-mestra {}", SourceName(source));
  return std::make_unique<Vault>(std::move(*cipher), std::move(source));
}

Result<std::unique_ptr<Vault>> Open(SettingsAccessor& settings, const OpenOptions& opts) {
  std::unique_ptr<KeyProvider> provider;
  if (!opts.master_password.empty())
    provider = NewPasswordProvider(settings, opts.master_password);
  else if (opts.secret_service)
    provider = NewSecretServiceProvider(opts.secret_tool);
  else if (opts.keychain)
    provider = NewKeychainProvider(opts.security_tool);
  else
    return Fail("cofre indisponível: sem Secret Service (sessão D-Bus) e sem KELVRA_MASTER_PASSWORD",
                ErrorKind::Unavailable);
  // The provider may die on return: the Vault takes the cipher and the source name, not the
  // provider.
  return OpenWith(settings, *provider, opts.sample_ciphertext);
}

}  // namespace kelvra::vault
