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
