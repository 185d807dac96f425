#include "store/setting_values.h"

#include <fmt/core.h>

#include <utility>

#include "store/settings_catalogue.h"

namespace kelvra::store {
namespace {

// Keys the system writes once for itself. The vault's salt and check value:
// another value would leave every stored secret unreadable at the next
// start. The secret scan's hash key: another value would bring back every
// secret the user already dismissed.
constexpr std::pair<const char*, const char*> kOwnKeys[] = {
    {"vault_salt", "é gerado pelo cofre, e um novo valor tornaria ilegíveis os segredos guardados"},
    {"vault_check", "é gerado pelo cofre, e um novo valor tornaria ilegíveis os segredos guardados"},
    {"secret_scan_key", "é gerado pela varredura de segredos, e um novo valor faria voltar os segredos já descartados"},
};

}  // namespace

Status CheckSettingValues(const std::map<std::string, std::string>& values) {
  for (const auto& [own, why] : kOwnKeys)
    if (values.count(own)) return Fail(fmt::format("{} não pode ser alterado: {}", own, why), ErrorKind::Invalid);
  for (const auto& [key, value] : values) {
    const SettingSpec* spec = FindSetting(key);
    if (!spec || spec->kind != "number" || (value.empty() && spec->default_value.empty())) continue;
    if (!ParseIntSetting(*spec, value)) {
      std::string range = spec->max ? fmt::format("de {} a {}", spec->min.value_or(0), *spec->max)
                                    : fmt::format("a partir de {}", spec->min.value_or(0));
      return Fail(fmt::format("valor inválido para {}: \"{}\" (use um número inteiro {})", key, value, range),
                  ErrorKind::Invalid);
    }
  }
  return Ok();
}

}  // namespace kelvra::store
