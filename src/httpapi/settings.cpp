// Reading and writing the settings table.
#include "httpapi/answers.h"
#include "httpapi/handlers.h"
#include "store/store.h"

namespace kelvra::httpapi {

void handleGetSettings(const Deps& d, Request&, ResponseWriter& w) {
  nlohmann::json out = nlohmann::json::object();
  out["retention_days"] = d.Store->GetSetting("retention_days", "30");
  out["headless_adapter"] = d.Store->GetSetting("headless_adapter", "claude-code");
  writeJSON(w, 200, out);
}

// Every setting the settings page edits, with the stored value or its default.
void handleGetAllSettings(const Deps& d, Request&, ResponseWriter& w) {
  static const std::pair<const char*, const char*> catalogue[] = {
      {"headless_adapter", "claude-code"},    {"retention_days", "30"},        {"handoff_threshold_pct", "80"},
      {"secret_approval_timeout_s", "120"},   {"health_consec_failures", "2"}, {"auto_daily_cap", "3"},
      {"health_min_success_rate", ""},
  };
  nlohmann::json out = nlohmann::json::object();
  for (auto [key, def] : catalogue) out[key] = d.Store->GetSetting(key, def);
  writeJSON(w, 200, out);
}

void handlePutSettings(const Deps& d, Request& req, ResponseWriter& w) {
  auto values = decodeStringMap(req);
  if (!values) return writeErr(w, 400, values.error().Text());
  // The vault's salt is written once by the vault itself: a new one would
  // leave every stored secret value undecryptable at the next start.
  if (values->count("vault_salt"))
    return writeErr(w, 400,
                    "vault_salt não pode ser alterado: é gerado pelo cofre, e um novo valor tornaria ilegíveis "
                    "os segredos guardados");
  for (const auto& [key, value] : *values)
    if (auto st = d.Store->SetSetting(key, value); !st) return writeErr(w, 500, st.error().Text());
  writeJSON(w, 200, Json{{"ok", true}});
}

}  // namespace kelvra::httpapi
