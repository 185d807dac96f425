#include "main/vault_open.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/search_path.h"
#include "store/secrets.h"
#include "store/store.h"

namespace kelvra::main {
namespace {

class StoreSettings : public vault::SettingsAccessor {
 public:
  explicit StoreSettings(store::Store& st) : st_(st) {}
  std::string GetSetting(const std::string& key, const std::string& def) override { return st_.GetSetting(key, def); }
  Status SetSetting(const std::string& key, const std::string& value) override { return st_.SetSetting(key, value); }

 private:
  store::Store& st_;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A session bus is reachable through its address, or through the usual
// per-user socket that the Secret Service clients fall back to.
bool SessionBusReachable() {
  if (!Env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = Env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(runtime + "/bus", ec);
}

}  // namespace

std::string TakeMasterPassword() {
  char* value = std::getenv("KELVRA_MASTER_PASSWORD");
  if (!value) return "";
  std::string pw = value;
  // unsetenv only drops the pointer: the bytes stay in the environment block
  // the process started with, readable in /proc/<pid>/environ. Wipe them there.
  OPENSSL_cleanse(value, std::strlen(value));
  unsetenv("KELVRA_MASTER_PASSWORD");
  return pw;
}

Result<OpenedVault> OpenVault(store::Store& st, std::string& password) {
  StoreSettings settings(st);
  vault::OpenOptions opts;
  opts.master_password = password;
  opts.secret_service = SessionBusReachable() && LookPath("secret-tool").has_value();
#ifdef __APPLE__
  opts.keychain = true;
#endif
  bool had_password = !password.empty();
  // Whether anything was ever encrypted decides if key material may be created.
  auto sample = store::AnySecretCiphertext(st);
  Result<std::unique_ptr<vault::Vault>> opened = tl::unexpected<Error>(Error("cofre não aberto"));
  if (!sample) {
    opened = Fail(Wrap("cofre: leitura dos segredos falhou", sample.error()));
  } else {
    opts.sample_ciphertext = [&sample] { return *sample; };
    opened = vault::Open(settings, opts);
  }
  OPENSSL_cleanse(opts.master_password.data(), opts.master_password.size());
  OPENSSL_cleanse(password.data(), password.size());
  password.clear();
  if (!opened) {
    if (had_password) return Fail(opened.error());
    Logf("cofre: {}", opened.error().Text());
    OpenedVault none;
    none.state.reason = opened.error().Text();
    return none;
  }
  OpenedVault ok;
  ok.state.available = true;
  ok.state.source = (*opened)->source();
  ok.vault = std::move(*opened);
  return ok;
}

}  // namespace kelvra::main
