// Handing a secret to an agent: scope, policy, the user's approval, the
// vault, and an audit row for every step. A value is handed out only after
// its 'granted' row is written.
#include <fmt/core.h>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "secrets/service.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::secrets {
namespace {

constexpr const char* kDenied = "acesso ao segredo negado pelo usuário";

std::optional<std::string> OptionalText(const std::string& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

// Whether the policy asks the user before this hand-out.
bool NeedsApproval(store::Store& st, const store::Secret& sec, const std::string& session_id) {
  if (sec.Policy == "always") return false;
  if (sec.Policy == "per_session" && !session_id.empty()) return !store::HasSessionGrant(st, session_id, sec.ID);
  return true;
}

}  // namespace

Result<std::string> Service::Fetch(const Access& a, std::stop_token stop) {
  if (!vault_) return Fail(kNoVault, ErrorKind::Unavailable);
  std::string lookup_project = a.project_id;
  std::string adapter;
  auto row = [&](std::string action, std::string detail, std::optional<std::string> secret_id) {
    store::SecretAudit r;
    r.SecretID = std::move(secret_id);
    r.SecretName = a.name;
    r.SessionID = OptionalText(a.session_id);
    r.ProjectID = OptionalText(lookup_project);
    r.Action = std::move(action);
    r.Detail = std::move(detail);
    return r;
  };
  // A session's own token reaches its own project (and the global secrets)
  // only, and only while the session runs.
  if (!a.session_id.empty()) {
    auto sess = store::GetSession(*store_, a.session_id);
    if (!sess) return Fail("sessão desconhecida: nenhum segredo é entregue", ErrorKind::Invalid);
    adapter = sess->Adapter;
    if (sess->Status != "active") {
      lookup_project = sess->ProjectID;
      if (!Audit(row("denied", "sessão encerrada", std::nullopt))) return Fail(kAuditFailed);
      return Fail("sessão encerrada: nenhum segredo é entregue", ErrorKind::Invalid);
    }
    if (!a.project_id.empty() && a.project_id != sess->ProjectID) {
      lookup_project = sess->ProjectID;
      if (!Audit(row("denied", "project_id de outro projeto", std::nullopt))) return Fail(kAuditFailed);
      return Fail("esta sessão só pode ler segredos do próprio projeto", ErrorKind::Invalid);
    }
    lookup_project = sess->ProjectID;
  }

  auto sec = store::ResolveSecret(*store_, lookup_project, a.name);
  if (!sec) return Fail("segredo não encontrado: " + a.name, ErrorKind::NoRows);
  if (!Audit(row("requested", "", sec->ID))) return Fail(kAuditFailed);

  if (sec->Mode == "recipe") {
    if (!Audit(row("granted", "recipe", sec->ID))) return Fail(kAuditFailed);
    return sec->Recipe;
  }

  if (NeedsApproval(*store_, *sec, a.session_id)) {
    vault::ApprovalRequest req;
    req.name = sec->Name;
    req.session_id = a.session_id;
    req.project_id = lookup_project;
    req.adapter = adapter;
    auto approved = AskApproval(a, req, stop);
    if (!approved) return Fail(approved.error());
    if (!*approved) {
      if (!Audit(row("denied", "", sec->ID))) return Fail(kAuditFailed);
      return Fail(kDenied);
    }
  }

  auto sealed = store::SecretCiphertext(*store_, sec->ID);
  if (!sealed) return Fail("falha ao ler segredo");
  auto plain = vault_->Decrypt(*sealed);
  if (!plain || sealed->empty()) return Fail("falha ao decifrar segredo");
  if (!Audit(row("granted", "", sec->ID))) return Fail(kAuditFailed);
  return plain;
}

// Opens a request in the broker, tells every tab, and waits for the answer
// until the time-out; exactly one of answer and time-out decides.
Result<bool> Service::AskApproval(const Access& a, vault::ApprovalRequest req, std::stop_token stop) {
  auto& broker = vault_->broker();
  auto open = broker.Open(std::move(req), ApprovalTimeout());
  if (bus_) bus_->Publish(bus::events::kSecretApprovalRequested, ApprovalJson(open));
  auto answer = broker.Wait(open.request_id, stop);
  if (answer) return *answer;
  bool canceled = answer.error().Is(ErrorKind::Canceled);
  if (bus_)
    bus_->Publish(bus::events::kSecretApprovalResolved,
                  bus::events::SecretApprovalResolved(open.request_id, false, !canceled));
  store::SecretAudit expired;
  expired.SecretName = a.name;
  expired.SessionID = OptionalText(a.session_id);
  expired.ProjectID = OptionalText(open.project_id);
  expired.Action = canceled ? "denied" : "expired";
  expired.Detail = canceled ? "pedido cancelado: o agente desconectou" : answer.error().Text();
  if (auto sec = store::ResolveSecret(*store_, open.project_id, a.name)) expired.SecretID = sec->ID;
  if (!Audit(expired)) return Fail(kAuditFailed);
  if (canceled) return Fail(answer.error());
  return false;
}

}  // namespace kelvra::secrets
