// The adapters list with detection, and each adapter's models.
#include <chrono>

#include "adapter/registry.h"
#include "core/deadline.h"
#include "httpapi/routes.h"

namespace kelvra::httpapi {

namespace {
// Time allowed for one model listing; HandleListModels turns it into a deadline.
constexpr std::chrono::seconds kModelsLimit{10};

Json ModelsBody(const std::vector<std::string>& models) {
  Json list = Json::array();
  for (const auto& m : models) list.push_back(m);
  return Json{{"models", std::move(list)}};
}

Json DetectedBody(const std::vector<adapter::DetectedAdapter>& detected) {
  Json out = Json::array();
  for (const auto& a : detected) {
    out.push_back(Json{
        {"id", a.ID},
        {"installed", {{"present", a.Installed.Present}, {"path", a.Installed.Path}, {"version", a.Installed.Version}}},
        {"caps",
         {{"hooks", a.Caps.Hooks},
          {"headless", a.Caps.Headless},
          {"own_session_id", a.Caps.OwnSessionID},
          {"context_measured", a.Caps.ContextMeasured}}}});
  }
  return out;
}

// What detection found, kept from start-up: listing adapters starts no program.
void HandleListAdapters(const Deps& d, Request&, ResponseWriter& w) {
  // Without a registry the answer is an empty array with 200, so the page needs no special case
  // for it.
  WriteJSON(w, 200, d.adapters ? DetectedBody(d.adapters->Detected()) : Json::array());
}

// Probes the programs again (after the user installed or updated one).
void HandleRefreshAdapters(const Deps& d, Request&, ResponseWriter& w) {
  WriteJSON(w, 200, d.adapters ? DetectedBody(d.adapters->RefreshDetection()) : Json::array());
}

// Lists the models of one adapter. Apart from an unknown id, which gets a 404 error, the body
// always has the shape {"models": [...]}: with no registry, or an adapter that cannot list, the
// array is empty and the status 200; when the listing fails it is empty too, and only the 502
// tells the two apart.
void HandleListModels(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.adapters) return WriteJSON(w, 200, ModelsBody({}));
  auto* a = d.adapters->Get(req.PathValue("id"));
  if (!a) return WriteErr(w, 404, "adapter não encontrado");
  // Listing models is an optional interface, so a null cast means the adapter does not offer it,
  // not that something failed.
  auto* lister = dynamic_cast<const adapter::ModelLister*>(a);
  if (!lister) return WriteJSON(w, 200, ModelsBody({}));
  // Joins the request's stop token with the time limit, and stays in scope until ListModels has
  // returned.
  Deadline limit(req.StopToken(), kModelsLimit);
  auto models = lister->ListModels(limit.Token());
  if (!models) return WriteJSON(w, 502, ModelsBody({}));
  WriteJSON(w, 200, ModelsBody(*models));
}

}  // namespace

void RegisterAdapterRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/adapters", Bind(d, HandleListAdapters));
  r.Handle("POST /api/adapters/refresh", Bind(d, HandleRefreshAdapters));
  r.Handle("GET /api/adapters/{id}/models", Bind(d, HandleListModels));
}

}  // namespace kelvra::httpapi
