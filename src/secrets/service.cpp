// Changes to secrets: validation, encryption, the store write and its event.
#include "secrets/service.h"

#include <fmt/core.h>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "core/text.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::secrets {

// The masker is filled in the body, once vault and store are in place, so it is loaded before a
// caller can reach it through Masker.
Service::Service(store::Store* st, knowledge::Service* knowledge, bus::Bus* bus, std::unique_ptr<vault::Vault> vault,
                 vault::VaultState state)
    : store_(st), knowledge_(knowledge), bus_(bus), vault_(std::move(vault)), state_(std::move(state)) {
  LoadMasker();
}

// Every stored value, of every project and the global ones, decrypted once
// into the masker; the plaintext copies are wiped.
void Service::LoadMasker() {
  if (!vault_ || !store_) return;
  std::vector<store::Secret> all;
  // Collects one project's secrets, the empty id standing for the global ones. Recipes and secrets
  // without a value are passed over, and a list that fails is logged without stopping the rest.
  auto add = [&](std::string_view project_id) {
    auto list = store::ListSecrets(*store_, project_id);
    if (!list) return Logf("secrets: falha ao listar segredos: {}", list.error().Text());
    for (auto& s : *list)
      if (s.Mode == "value" && s.HasValue) all.push_back(std::move(s));
  };
  add("");
  if (auto projects = store::ListProjects(*store_); projects)
    for (const auto& p : *projects) add(p.ID);
  std::vector<std::string> plain;
  // A short string may keep its characters inside the object, so a vector that grew would move
  // them and leave earlier views dangling.
  plain.reserve(all.size());  // the views below stay valid
  std::vector<vault::ValueMasker::Value> values;
  for (const auto& s : all) {
    auto sealed = store::SecretCiphertext(*store_, s.ID);
    if (!sealed || sealed->empty()) continue;
    auto opened = vault_->Decrypt(*sealed);
    // One value that cannot be opened is skipped so that the others are still masked; the log
    // names the secret, not its content.
    if (!opened) {
      Logf("secrets: segredo {} não decifrado para o mascaramento", s.Name);
      continue;
    }
    plain.push_back(std::move(*opened));
    values.push_back({s.ID, s.Name, plain.back()});
  }
  masker_.Load(values);
  // Only after Load, which still reads these strings through the views.
  for (auto& p : plain) vault::WipeString(p);
}

// The static lives until the program ends, so the reference stays valid without a service.
const TextMasker& MaskerOf(const Service* s) {
  static const NoMasking none;
  return s ? s->Masker() : none;
}

Result<store::Secret> Service::Create(const NewSecret& in) {
  if (IsBlank(in.name) || in.mode.empty()) return Fail("name e mode obrigatórios", ErrorKind::Invalid);
  if (in.mode != "value" && in.mode != "recipe")
    return Fail("mode inválido: use \"value\" ou \"recipe\"", ErrorKind::Invalid);
  // Stays empty for a recipe and for a value secret created without its value; neither needs a
  // vault. Encryption comes before the store write, so its failure leaves no record behind.
  std::string ciphertext;
  // A value sent with a recipe is not kept.
  if (in.mode == "value" && !in.value.empty()) {
    if (!vault_) return Fail(kNoVault, ErrorKind::Unavailable);
    auto sealed = vault_->Encrypt(in.value);
    if (!sealed) return Fail(Wrap("erro ao cifrar", sealed.error()));
    ciphertext = std::move(*sealed);
  }
  store::Secret rec;
  rec.ProjectID = in.project_id;
  rec.Name = in.name;
  rec.Mode = in.mode;
  rec.Recipe = in.recipe;
  rec.Policy = in.policy;
  rec.Injectable = in.injectable;
  auto created = store::CreateSecret(*store_, std::move(rec), ciphertext);
  if (!created) {
    if (created.error().Is(ErrorKind::NoRows)) return Fail("projeto não encontrado", ErrorKind::NoRows);
    return Fail(created.error());
  }
  // The masker is keyed by the id, known only once the record exists. With nothing encrypted there
  // is nothing to hide.
  if (!ciphertext.empty()) masker_.Set(created->ID, created->Name, in.value);
  if (bus_) bus_->Publish(bus::events::kSecretSaved, bus::events::SecretSaved(created->ID, created->ProjectID));
  if (in.mode == "recipe" && !in.recipe.empty() && !in.project_id.empty())
    AppendRecipeToMemory(in.project_id, in.name, in.recipe);
  return created;
}

// The recipe becomes part of the project's primer, once per secret name.
void Service::AppendRecipeToMemory(const std::string& project_id, const std::string& name, const std::string& recipe) {
  if (!knowledge_) return;
  std::string marker = fmt::format("<!-- secret:{} -->", name);
  std::string block = fmt::format("\n{}\n## Segredo: {}\n\n> Receita: {}\n", marker, name, recipe);
  auto saved = knowledge_->memory().AppendOnce(project_id, marker, block, "receita do segredo " + name);
  // A failure is only logged: the secret is already stored by then, and Create still reports
  // success.
  if (!saved) Logf("secrets: falha ao salvar memória do projeto {}: {}", project_id, saved.error().Text());
}

namespace {
// The record's project, for the event of a change.
std::string ProjectOf(store::Store& st, const std::string& id) {
  // An empty result stands for a global secret and also for a failed lookup, so the event goes out
  // either way.
  auto rec = store::GetSecret(st, id);
  return rec ? rec->ProjectID : "";
}
}  // namespace

// Encrypts, stores, then updates the masker and publishes. A failure in the first two steps
// returns at once, so a value that was not stored is neither masked nor announced.
Status Service::SetValue(const std::string& id, const std::string& value) {
  if (!vault_) return Fail(kNoVault, ErrorKind::Unavailable);
  auto sealed = vault_->Encrypt(value);
  if (!sealed) return Fail(Wrap("erro ao cifrar", sealed.error()));
  if (auto st = store::UpdateSecretValue(*store_, id, *sealed); !st) return st;
  auto rec = store::GetSecret(*store_, id);
  // Same rule as LoadMasker: just secrets of mode value are masked.
  if (rec && rec->Mode == "value") masker_.Set(id, rec->Name, value);
  if (bus_) bus_->Publish(bus::events::kSecretSaved, bus::events::SecretSaved(id, rec ? rec->ProjectID : ""));
  return Ok();
}

Status Service::SetRecipe(const std::string& id, const std::string& recipe) {
  if (auto st = store::UpdateSecretRecipe(*store_, id, recipe); !st) return st;
  if (bus_) bus_->Publish(bus::events::kSecretSaved, bus::events::SecretSaved(id, ProjectOf(*store_, id)));
  return Ok();
}

Status Service::SetPolicy(const std::string& id, const std::string& policy, bool injectable) {
  if (auto st = store::UpdateSecretPolicy(*store_, id, policy, injectable); !st) return st;
  if (bus_) bus_->Publish(bus::events::kSecretSaved, bus::events::SecretSaved(id, ProjectOf(*store_, id)));
  return Ok();
}

Status Service::Delete(const std::string& id) {
  // The deleted record comes back because the event needs its project, which could no longer be
  // looked up by id. The masker drops the value only after this succeeds, so a failed delete keeps
  // it hidden.
  auto gone = store::DeleteSecret(*store_, id);
  if (!gone) return gone.error().Is(ErrorKind::NoRows) ? Ok() : Status(Fail(gone.error()));
  masker_.Remove(id);
  if (bus_) bus_->Publish(bus::events::kSecretDeleted, bus::events::SecretDeleted(gone->ID, gone->ProjectID));
  return Ok();
}

// Publishes only after the row is stored. The store's own error goes to the log and the caller
// gets the fixed text; Fetch stops on that failure, so no value is handed out without its row.
Status Service::Audit(const store::SecretAudit& row) {
  if (auto st = store::AuditSecret(*store_, row); !st) {
    Logf("secrets: {}: {}", kAuditFailed, st.error().Text());
    return Fail(kAuditFailed);
  }
  if (bus_)
    bus_->Publish(bus::events::kSecretAudited,
                  bus::events::SecretAudited(row.SecretID.value_or(""), row.ProjectID.value_or(""), row.Action));
  return Ok();
}

std::vector<vault::ApprovalRequest> Service::PendingApprovals() const {
  if (!vault_) return {};
  return vault_->broker().Pending();
}

bool Service::Answer(const std::string& request_id, bool approve) {
  // Resolve is false when this answer decided nothing, for instance after the time-out. No event
  // is sent then, as AskApproval publishes its own for a time-out or a cancelled wait.
  if (!vault_ || !vault_->broker().Resolve(request_id, approve)) return false;
  if (bus_)
    bus_->Publish(bus::events::kSecretApprovalResolved,
                  bus::events::SecretApprovalResolved(request_id, approve, false));
  return true;
}

std::chrono::milliseconds Service::ApprovalTimeout() const {
  auto v = ParseInt64(TrimSpace(store_->GetSetting("secret_approval_timeout_s", "120")));
  // Text that is no number, zero and negatives all fall back to 120; a setting of 30 gives 30 s,
  // returned as 30000 ms.
  int64_t s = v && *v > 0 ? *v : 120;
  return std::chrono::seconds(s);
}

Json Service::ApprovalJson(const vault::ApprovalRequest& r) const {
  std::string project_name, session_title;
  // A lookup that fails leaves the name or title empty; the request is still shown, with its ids.
  if (!r.project_id.empty())
    if (auto p = store::GetProject(*store_, r.project_id)) project_name = p->Name;
  if (!r.session_id.empty())
    if (auto s = store::GetSession(*store_, r.session_id)) session_title = s->Title;
  // Keys sorted, as every event payload has them.
  return Json{{"adapter", r.adapter},          {"created_at", r.created_at},
              {"expires_at", r.expires_at},    {"name", r.name},
              {"project", r.project_id},       {"project_name", project_name},
              {"request_id", r.request_id},    {"session", r.session_id},
              {"session_title", session_title}};
}

}  // namespace kelvra::secrets
