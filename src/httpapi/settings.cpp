// Reading and writing the settings table.
#include "knowledge/settings.h"

#include <utility>

#include "httpapi/routes.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

void HandleGetSettings(const Deps& d, Request&, ResponseWriter& w) {
  nlohmann::json out = nlohmann::json::object();
  out["retention_days"] = store::SettingOrDefault(*d.store, "retention_days");
  out["headless_adapter"] = store::SettingOrDefault(*d.store, "headless_adapter");
  WriteJSON(w, 200, out);
}

// The settings catalogue with each setting's stored value: what the settings
// page edits and the rules it checks before sending.
void HandleGetAllSettings(const Deps& d, Request&, ResponseWriter& w) {
  Json out = Json::array();
  for (const auto& spec : store::SettingsCatalogue()) {
    Json j = Json::object();
    j["key"] = spec.name;
    j["value"] = store::SettingOrDefault(*d.store, spec.name);
    j["default"] = spec.default_value;
    j["kind"] = spec.kind;
    j["min"] = spec.min ? Json(*spec.min) : Json(nullptr);
    j["max"] = spec.max ? Json(*spec.max) : Json(nullptr);
    out.push_back(std::move(j));
  }
  WriteJSON(w, 200, out);
}

// Stores every string member it is sent, all or nothing: a key the system
// owns or a number setting of the catalogue outside its range refuses the
// whole body.
void HandlePutSettings(const Deps& d, Request& req, ResponseWriter& w) {
  auto values = http::DecodeRequestStringMap(req);
  if (!values) return WriteErr(w, 400, values.error().Text());
  if (!d.settings) return WriteErr(w, 503, "configurações indisponíveis");
  if (auto st = d.settings->Save(*values); !st) return WriteError(w, st.error());
  WriteJSON(w, 200, Json{{"ok", true}});
}

}  // namespace

void RegisterSettingsRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/settings", Bind(d, HandleGetSettings));
  r.Handle("PUT /api/settings", Bind(d, HandlePutSettings));
  r.Handle("GET /api/settings/all", Bind(d, HandleGetAllSettings));
}

}  // namespace kelvra::httpapi
