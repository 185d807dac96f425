// Secret endpoints: the vault's state, secrets per project or global, their
// audit trail, and the user's answers to agents' approval requests. No
// route ever answers a value or a ciphertext.
#include "store/secrets.h"

#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "secrets/service.h"
#include "store/record_json.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

constexpr int64_t kAuditPage = 50;
constexpr int64_t kMaxAuditPage = 500;

void HandleVaultState(const Deps& d, Request&, ResponseWriter& w) {
  Json j = Json::object();
  vault::VaultState st;
  if (d.secrets)
    st = d.secrets->State();
  else
    st.reason = secrets::kNoVault;
  j["available"] = st.available;
  j["source"] = st.source;
  j["reason"] = st.reason;
  WriteJSON(w, 200, j);
}

void ListFor(const Deps& d, const std::string& project_id, ResponseWriter& w) {
  auto list = store::ListSecrets(*d.store, project_id);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleListProject(const Deps& d, Request& req, ResponseWriter& w) { ListFor(d, req.PathValue("id"), w); }
void HandleListGlobal(const Deps& d, Request&, ResponseWriter& w) { ListFor(d, "", w); }

void CreateIn(const Deps& d, const std::string& project_id, Request& req, ResponseWriter& w) {
  if (!d.secrets) return WriteErr(w, 503, secrets::kNoVault);
  secrets::NewSecret in;
  in.project_id = project_id;
  if (!DecodeMembers(req, "name", in.name, "mode", in.mode, "value", in.value, "recipe", in.recipe, "policy", in.policy,
                     "injectable", in.injectable))
    return WriteErr(w, 400, "name e mode obrigatórios");
  if (!in.name.empty()) {
    if (auto bad = NameProblem(in.name)) return WriteErr(w, 400, *bad);
    if (auto bad = ControlCharProblem("name", in.name)) return WriteErr(w, 400, *bad);
  }
  auto created = d.secrets->Create(in);
  if (!created) return WriteError(w, created.error());
  WriteJSON(w, 201, store::ToJson(*created));
}

void HandleCreateProject(const Deps& d, Request& req, ResponseWriter& w) { CreateIn(d, req.PathValue("id"), req, w); }
void HandleCreateGlobal(const Deps& d, Request& req, ResponseWriter& w) { CreateIn(d, "", req, w); }

void HandleGet(const Deps& d, Request& req, ResponseWriter& w) {
  auto rec = store::GetSecret(*d.store, req.PathValue("id"));
  if (!rec) return NotFoundOr500(w, rec.error(), "segredo não encontrado");
  WriteJSON(w, 200, store::ToJson(*rec));
}

void HandleDelete(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.secrets) return WriteErr(w, 503, secrets::kNoVault);
  if (auto st = d.secrets->Delete(req.PathValue("id")); !st) return WriteError(w, st.error());
  w.WriteHeader(204);
}

void HandleSetValue(const Deps& d, Request& req, ResponseWriter& w) {
  std::string value;
  if (!DecodeMembers(req, "value", value) || value.empty()) return WriteErr(w, 400, "value obrigatório");
  if (!d.secrets || !d.secrets->HasVault()) return WriteErr(w, 503, secrets::kNoVault);
  if (auto st = d.secrets->SetValue(req.PathValue("id"), value); !st)
    return NotFoundOr500(w, st.error(), "segredo não encontrado");
  w.WriteHeader(204);
}

void HandleSetRecipe(const Deps& d, Request& req, ResponseWriter& w) {
  std::string recipe;
  if (!DecodeMembers(req, "recipe", recipe) || recipe.empty()) return WriteErr(w, 400, "recipe obrigatório");
  if (!d.secrets) return WriteErr(w, 503, secrets::kNoVault);
  if (auto st = d.secrets->SetRecipe(req.PathValue("id"), recipe); !st)
    return NotFoundOr500(w, st.error(), "segredo não encontrado");
  w.WriteHeader(204);
}

void HandleSetPolicy(const Deps& d, Request& req, ResponseWriter& w) {
  std::string policy;
  bool injectable = false;
  if (!DecodeMembers(req, "policy", policy, "injectable", injectable) || policy.empty())
    return WriteErr(w, 400, "policy obrigatória");
  if (!d.secrets) return WriteErr(w, 503, secrets::kNoVault);
  if (auto st = d.secrets->SetPolicy(req.PathValue("id"), policy, injectable); !st)
    return NotFoundOr500(w, st.error(), "segredo não encontrado");
  w.WriteHeader(204);
}

// limit (1..500, 50 by default) and offset of an audit page.
bool AuditPage(Request& req, ResponseWriter& w, int64_t& limit, int64_t& offset) {
  limit = kAuditPage;
  offset = 0;
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxAuditPage, limit)) {
    WriteErr(w, 400, *bad);
    return false;
  }
  if (auto bad = IntQueryProblem("offset", req.Query("offset"), 0, INT32_MAX, offset)) {
    WriteErr(w, 400, *bad);
    return false;
  }
  return true;
}

void HandleProjectAudit(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t limit, offset;
  if (!AuditPage(req, w, limit, offset)) return;
  auto rows = store::ListSecretAudit(*d.store, req.PathValue("id"), limit, offset);
  if (!rows) return WriteError(w, rows.error());
  WriteJSON(w, 200, store::ToJsonList(*rows));
}

void HandleAllAudit(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t limit, offset;
  if (!AuditPage(req, w, limit, offset)) return;
  auto rows = store::ListAllSecretAudit(*d.store, limit, offset);
  if (!rows) return WriteError(w, rows.error());
  WriteJSON(w, 200, store::ToJsonList(*rows));
}

void HandleListApprovals(const Deps& d, Request&, ResponseWriter& w) {
  Json out = Json::array();
  if (d.secrets)
    for (const auto& r : d.secrets->PendingApprovals()) out.push_back(d.secrets->ApprovalJson(r));
  WriteJSON(w, 200, out);
}

void HandleAnswerApproval(const Deps& d, Request& req, ResponseWriter& w) {
  bool approve = false;
  if (!DecodeMembers(req, "approve", approve)) return WriteErr(w, 400, "corpo inválido");
  if (!d.secrets || !d.secrets->HasVault()) return WriteErr(w, 503, secrets::kNoVault);
  if (!d.secrets->Answer(req.PathValue("id"), approve)) return WriteErr(w, 404, secrets::kUnknownApproval);
  WriteJSON(w, 200, Json{{"ok", true}});
}

void HandleInjection(const Deps& d, Request& req, ResponseWriter& w) {
  bool enabled = false;
  if (!DecodeMembers(req, "enabled", enabled)) return WriteErr(w, 400, "corpo inválido");
  if (!d.secrets) return WriteErr(w, 503, secrets::kNoVault);
  if (auto st = d.secrets->SetInjection(req.PathValue("id"), enabled); !st)
    return NotFoundOr500(w, st.error(), "projeto não encontrado");
  w.WriteHeader(204);
}

}  // namespace

void RegisterSecretRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/vault", Bind(d, HandleVaultState));
  r.Handle("GET /api/secrets", Bind(d, HandleListGlobal));
  r.Handle("POST /api/secrets", Bind(d, HandleCreateGlobal));
  r.Handle("GET /api/projects/{id}/secrets", Bind(d, HandleListProject));
  r.Handle("POST /api/projects/{id}/secrets", Bind(d, HandleCreateProject));
  r.Handle("GET /api/projects/{id}/secrets/audit", Bind(d, HandleProjectAudit));
  r.Handle("PUT /api/projects/{id}/secrets/injection", Bind(d, HandleInjection));
  r.Handle("GET /api/secret-audit", Bind(d, HandleAllAudit));
  r.Handle("GET /api/secrets/{id}", Bind(d, HandleGet));
  r.Handle("DELETE /api/secrets/{id}", Bind(d, HandleDelete));
  r.Handle("PUT /api/secrets/{id}/value", Bind(d, HandleSetValue));
  r.Handle("PUT /api/secrets/{id}/recipe", Bind(d, HandleSetRecipe));
  r.Handle("PUT /api/secrets/{id}/policy", Bind(d, HandleSetPolicy));
  r.Handle("GET /api/secret-approvals", Bind(d, HandleListApprovals));
  r.Handle("POST /api/secret-approvals/{id}", Bind(d, HandleAnswerApproval));
}

}  // namespace kelvra::httpapi
