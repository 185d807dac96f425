// get_secret: an agent asks for a credential by name instead of having it
// pasted into its prompt; the secrets service applies scope, policy and
// approval, and audits every step.
#include "mcpserver/service.h"
#include "secrets/service.h"

namespace kelvra::mcpserver {
namespace {

ToolResult GetSecretTool(ToolCall& c) {
  secrets::Service* svc = c.svc.secrets();
  if (!svc || !svc->HasVault()) return ErrorResult(secrets::kNoVault);
  auto [session_id, session_project] = c.attr.SessionProject();
  secrets::Access a;
  a.session_id = session_id;
  a.project_id = c.Arg("project_id");
  a.name = c.Arg("name");
  // Without a session the explicit project is the lookup's; with one, the
  // service holds the session to its own project.
  if (session_id.empty() && a.project_id.empty()) a.project_id = session_project;
  auto value = svc->Fetch(a, c.stop ? c.stop() : std::stop_token{});
  if (!value) return ErrorResult(value.error().Message());
  return TextResult(std::move(*value));
}

}  // namespace

void RegisterSecretTools(std::vector<Tool>& tools) {
  tools.push_back({"get_secret",
                   "Obtém um segredo do projeto (ou global) pelo nome. Respeita a política de aprovação configurada "
                   "(pode exigir confirmação do usuário) e registra auditoria. Para segredos em modo 'receita', "
                   "devolve a instrução de obtenção.",
                   {{"name", "nome do segredo a obter", true},
                    {"project_id", "id do projeto; opcional se a sessão já está vinculada", false}},
                   GetSecretTool,
                   /*hands_out_secret=*/true});
}

}  // namespace kelvra::mcpserver
