// The retrospective analysis from the browser: inventory (at once or in the
// background with progress events), runs, their clusters and decisions, the
// long start and resume on background threads, and the bulk review.
#include "core/clock.h"
#include "httpapi/routes.h"
#include "retro/consolidator.h"
#include "retro/inventory.h"
#include "retro/jobs.h"
#include "retro/planner.h"
#include "retro/service.h"
#include "store/record_json.h"
#include "store/retro.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kUnavailable = "retrospectiva indisponível";
constexpr std::string_view kRunNotFound = "run não encontrada";
constexpr std::string_view kClusterNotFound = "cluster não encontrado";

// The body as JSON, or nothing when it does not decode to an object (an
// empty body reads as an empty object).
std::optional<Json> BodyObject(const Request& req) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json v = Json::parse(req.body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// The start of the history an inventory looks at: window_days back from now, or all of it.
int64_t SinceOf(const Request& req) {
  auto body = BodyObject(req);
  if (!body) return 0;
  auto it = body->find("window_days");
  if (it == body->end() || !it->is_number_integer()) return 0;
  int64_t days = it->get<int64_t>();
  return WindowStartMs(days);
}

// Writes 404 (or 500) and returns false when the run cannot be read.
bool RunExists(const Deps& d, const std::string& id, ResponseWriter& w) {
  auto run = d.retro->GetRun(id);
  if (run) return true;
  NotFoundOr500(w, run.error(), kRunNotFound);
  return false;
}
bool ClusterExists(const Deps& d, const std::string& id, ResponseWriter& w) {
  auto c = store::GetRetroCluster(*d.store, id);
  if (c) return true;
  NotFoundOr500(w, c.error(), kClusterNotFound);
  return false;
}

Json ClustersJson(const std::vector<store::RetroCluster>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(store::ToJson(c));
  return out;
}

void HandleInventory(const Deps& d, Request& req, ResponseWriter& w) {
  auto report = d.retro->Inventory(SinceOf(req));
  if (!report) return WriteErr(w, 500, report.error().Text());
  WriteJSON(w, 200, retro::ToJson(*report));
}

void HandleInventoryStart(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.retro_jobs) return WriteErr(w, 503, kUnavailable);
  d.retro_jobs->StartInventory(SinceOf(req));
  WriteJSON(w, 202, Json{{"status", "scanning"}});
}

void HandleCreateRun(const Deps& d, Request& req, ResponseWriter& w) {
  auto body = BodyObject(req);
  if (!body) return WriteErr(w, 400, "corpo inválido");
  std::string depth;
  int64_t per_hour = 0, total = 0;
  if (!http::ReadMembers(*body, "depth", depth, "budget_per_hour", per_hour, "budget_total", total))
    return WriteErr(w, 400, "corpo inválido");
  Json scope_json = body->value("scope", Json::object());
  if (scope_json.is_null()) scope_json = Json::object();
  if (!scope_json.is_object()) return WriteErr(w, 400, "corpo inválido");
  auto scope = retro::ScopeFromJson(scope_json);
  if (!scope) return WriteErr(w, 400, "corpo inválido");

  retro::RunTerms terms{
      .depth = depth.empty() ? "completa" : depth, .budget_per_hour = per_hour, .budget_total = total};
  auto plan = d.retro->PlanRun(*scope, terms, req.StopToken());
  if (!plan) return WriteErr(w, 500, plan.error().Text());
  // The run itself, with what planning could and could not restore.
  Json out = store::ToJson(plan->Run);
  out["restored"] = plan->Restored;
  out["unreadable"] = plan->Unreadable;
  WriteJSON(w, 201, out);
}

void HandleListRuns(const Deps& d, Request&, ResponseWriter& w) {
  auto runs = d.retro->ListRuns();
  if (!runs) return WriteErr(w, 500, runs.error().Text());
  Json out = Json::array();
  for (const auto& r : *runs) out.push_back(store::ToJson(r));
  WriteJSON(w, 200, out);
}

void HandleGetRun(const Deps& d, Request& req, ResponseWriter& w) {
  auto run = d.retro->GetRun(req.PathValue("id"));
  if (!run) return NotFoundOr500(w, run.error(), kRunNotFound);
  Json out = store::ToJson(*run);
  if (auto counts = store::CountRunSessions(*d.store, run->ID)) {
    Json sessions = Json{{"pending", 0}, {"done", 0}, {"failed", 0}};
    for (const auto& [state, n] : *counts) sessions[state] = n;
    out["sessions"] = sessions;
  }
  WriteJSON(w, 200, out);
}

void HandleCluster(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  // The model's answer is awaited whatever the client does: the proposals are stored for later.
  if (auto st = d.retro->Cluster(std::stop_token{}, id); !st) return WriteErr(w, 500, st.error().Text());
  auto list = store::ListRetroClusters(*d.store, id);
  WriteJSON(w, 200, ClustersJson(list ? *list : std::vector<store::RetroCluster>{}));
}

void HandleListClusters(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  auto list = d.retro->ListClusters(id);
  if (!list) return WriteErr(w, 500, list.error().Text());
  WriteJSON(w, 200, ClustersJson(*list));
}

void HandleUncovered(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  auto list = d.retro->Uncovered(id);
  if (!list) return WriteErr(w, 500, list.error().Text());
  WriteJSON(w, 200, retro::UncoveredJson(*list));
}

void HandleApprove(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!ClusterExists(d, id, w)) return;
  std::string rename;
  if (auto body = BodyObject(req); !body || !ReadMember(*body, "rename", rename)) rename.clear();
  auto project = d.retro->ApproveCluster(id, rename);
  if (!project) return WriteErr(w, 500, project.error().Text());
  WriteJSON(w, 200, Json{{"project_id", *project}});
}

void HandleDiscard(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!ClusterExists(d, id, w)) return;
  if (auto st = d.retro->DiscardCluster(id); !st) return WriteErr(w, 500, st.error().Text());
  WriteJSON(w, 200, Json{{"status", "discarded"}});
}

void HandleMerge(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  auto body = BodyObject(req);
  std::vector<std::string> cluster_ids;
  std::string name, existing;
  bool ok = body.has_value() &&
            http::ReadMembers(*body, "name", name, "existing_project_id", existing, "cluster_ids", cluster_ids);
  if (!ok || cluster_ids.empty()) return WriteErr(w, 400, "cluster_ids obrigatório");
  if (!RunExists(d, id, w)) return;
  auto project = d.retro->MergeClusters(id, cluster_ids, name, existing);
  if (!project) return WriteErr(w, 500, project.error().Text());
  WriteJSON(w, 200, Json{{"project_id", *project}});
}

// Start and resume answer at once; the run's status and events tell the rest.
void HandleDrive(const Deps& d, bool resume, Request& req, ResponseWriter& w) {
  if (!d.retro_jobs) return WriteErr(w, 503, kUnavailable);
  d.retro_jobs->Drive(req.PathValue("id"), resume);
  WriteJSON(w, 202, Json{{"status", "running"}});
}
void HandleStart(const Deps& d, Request& req, ResponseWriter& w) { HandleDrive(d, false, req, w); }
void HandleResume(const Deps& d, Request& req, ResponseWriter& w) { HandleDrive(d, true, req, w); }

void HandlePause(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  if (auto st = d.retro->Pause(id); !st) return WriteErr(w, 500, st.error().Text());
  WriteJSON(w, 200, Json{{"status", "paused"}});
}

void HandleCancel(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  if (auto st = d.retro->Cancel(id); !st) return WriteErr(w, 500, st.error().Text());
  WriteJSON(w, 200, Json{{"status", "canceled"}});
}

void HandleBatch(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.consolidator) return WriteErr(w, 503, kUnavailable);
  std::string id = req.PathValue("id");
  if (!RunExists(d, id, w)) return;
  auto view = d.consolidator->BatchView(id);
  if (!view) return WriteErr(w, 500, view.error().Text());
  WriteJSON(w, 200, retro::BatchViewJson(*view));
}

void HandleBulk(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.consolidator) return WriteErr(w, 503, kUnavailable);
  std::string id = req.PathValue("id");
  auto body = BodyObject(req);
  retro::BulkRequest bulk;
  bool ok = body.has_value() &&
            http::ReadMembers(*body, "project_id", bulk.project_id, "type", bulk.type, "action", bulk.action);
  if (ok) {
    // The ids the reviewer saw, when given: only those are decided.
    auto it = body->find("ids");
    if (it != body->end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) bulk.ids.push_back(v.get<std::string>());
  }
  if (!ok || bulk.project_id.empty() || bulk.type.empty() || bulk.action.empty())
    return WriteErr(w, 400, "project_id, type e action obrigatórios");
  if (!RunExists(d, id, w)) return;
  auto out = d.consolidator->BulkResolve(bulk);
  if (!out) return WriteError(w, out.error());  // an unknown action is bad input: 400
  Json errors = Json::array();
  for (const auto& e : out->errors) errors.push_back(Json{{"id", e.id}, {"error", e.error}});
  WriteJSON(w, 200, Json{{"resolved", out->resolved}, {"skipped", out->skipped}, {"errors", errors}});
}

}  // namespace

void RegisterRetroRoutes(Router& r, const Deps& d) {
  // Every route answers 503 while the service is absent.
  auto with = [&d](DepsHandler h) -> http::Handler {
    return [&d, h](Request& req, ResponseWriter& w) {
      if (!d.retro) return WriteErr(w, 503, kUnavailable);
      h(d, req, w);
    };
  };
  r.Handle("POST /api/retro/inventory", with(HandleInventory));
  r.Handle("POST /api/retro/inventory/start", with(HandleInventoryStart));
  r.Handle("POST /api/retro/runs", with(HandleCreateRun));
  r.Handle("GET /api/retro/runs", with(HandleListRuns));
  r.Handle("GET /api/retro/runs/{id}", with(HandleGetRun));
  r.Handle("POST /api/retro/runs/{id}/cluster", with(HandleCluster));
  r.Handle("GET /api/retro/runs/{id}/clusters", with(HandleListClusters));
  r.Handle("GET /api/retro/runs/{id}/uncovered", with(HandleUncovered));
  r.Handle("POST /api/retro/clusters/{id}/approve", with(HandleApprove));
  r.Handle("POST /api/retro/clusters/{id}/discard", with(HandleDiscard));
  r.Handle("POST /api/retro/runs/{id}/merge", with(HandleMerge));
  r.Handle("POST /api/retro/runs/{id}/start", with(HandleStart));
  r.Handle("POST /api/retro/runs/{id}/resume", with(HandleResume));
  r.Handle("POST /api/retro/runs/{id}/pause", with(HandlePause));
  r.Handle("POST /api/retro/runs/{id}/cancel", with(HandleCancel));
  r.Handle("GET /api/retro/runs/{id}/batch", with(HandleBatch));
  r.Handle("POST /api/retro/runs/{id}/bulk", with(HandleBulk));
}

}  // namespace kelvra::httpapi
