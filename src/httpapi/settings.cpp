// Reading and writing the settings table.
#include <fmt/core.h>

#include <utility>

#include "httpapi/routes.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

void HandleGetSettings(const Deps& d, Request&, ResponseWriter& w) {
  nlohmann::json out = nlohmann::json::object();
  out["retention_days"] = store::SettingOrDefault(*d.Store, "retention_days");
  out["headless_adapter"] = store::SettingOrDefault(*d.Store, "headless_adapter");
  WriteJSON(w, 200, out);
}

// The settings catalogue with each setting's stored value: what the settings
// page edits and the rules it checks before sending.
void HandleGetAllSettings(const Deps& d, Request&, ResponseWriter& w) {
  Json out = Json::array();
  for (const auto& spec : store::SettingsCatalogue()) {
    Json j = Json::object();
    j["key"] = spec.name;
    j["value"] = store::SettingOrDefault(*d.Store, spec.name);
    j["default"] = spec.default_value;
    j["kind"] = spec.kind;
    j["min"] = spec.min ? Json(*spec.min) : Json(nullptr);
    j["max"] = spec.max ? Json(*spec.max) : Json(nullptr);
    out.push_back(std::move(j));
  }
  WriteJSON(w, 200, out);
}

// Stores every string member it is sent, all or nothing: a number setting of
// the catalogue outside its range refuses the whole body.
void HandlePutSettings(const Deps& d, Request& req, ResponseWriter& w) {
  auto values = http::DecodeRequestStringMap(req);
  if (!values) return WriteErr(w, 400, values.error().Text());
  // Keys the system writes once for itself. The vault's salt and check
  // value: another value would leave every stored secret unreadable at the
  // next start. The secret scan's hash key: another value would bring back
  // every secret the user already dismissed.
  constexpr std::pair<const char*, const char*> kOwnKeys[] = {
      {"vault_salt", "é gerado pelo cofre, e um novo valor tornaria ilegíveis os segredos guardados"},
      {"vault_check", "é gerado pelo cofre, e um novo valor tornaria ilegíveis os segredos guardados"},
      {"secret_scan_key",
       "é gerado pela varredura de segredos, e um novo valor faria voltar os segredos já descartados"},
  };
  for (const auto& [own, why] : kOwnKeys)
    if (values->count(own)) return WriteErr(w, 400, fmt::format("{} não pode ser alterado: {}", own, why));
  for (const auto& [key, value] : *values) {
    const store::SettingSpec* spec = store::FindSetting(key);
    if (!spec || spec->kind != "number" || (value.empty() && spec->default_value.empty())) continue;
    if (!store::ParseIntSetting(*spec, value)) {
      std::string range = spec->max ? fmt::format("de {} a {}", spec->min.value_or(0), *spec->max)
                                    : fmt::format("a partir de {}", spec->min.value_or(0));
      return WriteErr(w, 400, fmt::format("valor inválido para {}: \"{}\" (use um número inteiro {})", key, value, range));
    }
  }
  for (const auto& [key, value] : *values)
    if (auto st = d.Store->SetSetting(key, value); !st) return WriteError(w, st.error());
  WriteJSON(w, 200, Json{{"ok", true}});
}

}  // namespace

void RegisterSettingsRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/settings", Bind(d, HandleGetSettings));
  r.Handle("PUT /api/settings", Bind(d, HandlePutSettings));
  r.Handle("GET /api/settings/all", Bind(d, HandleGetAllSettings));
}

}  // namespace kelvra::httpapi
