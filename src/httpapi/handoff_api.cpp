// Handing a nearly full session off to a new one seeded with a summary.
#include "bus/bus.h"
#include "httpapi/answers.h"
#include "httpapi/handlers.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skills.h"

namespace kelvra::httpapi {

std::string buildHandoffPrimer(const Deps& d, const std::string& project_id, const std::string& summary) {
  std::string primer;
  if (!project_id.empty()) {
    auto mem = store::GetMemory(*d.Store, project_id);
    if (mem && !mem->Content.empty()) primer += "# Memória do projeto\n\n" + mem->Content + "\n\n";
  }
  primer += "# Resumo de handoff da sessão anterior\n\n" + summary + "\n\n";
  if (!project_id.empty()) {
    auto skills = store::ListSkills(*d.Store, project_id);
    if (skills && !skills->empty()) {
      primer += "# Skills disponíveis\n\n";
      for (const auto& k : *skills) primer += "- " + k.Name + "\n";
    }
  }
  return primer;
}

void handleHandoff(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  auto sess = store::GetSession(*d.Store, id);
  if (!sess) return writeErr(w, 404, "sessão não encontrada");
  if (!d.Handoff || !d.Spawner) return writeErr(w, 503, "handoff indisponível (wrapper/adaptador não configurado)");
  auto summary = d.Handoff(req.StopToken(), id);
  if (!summary) return writeErr(w, 500, "falha ao gerar resumo: " + summary.error().Text());
  std::string primer = buildHandoffPrimer(d, sess->ProjectID, *summary);
  auto new_id = d.Spawner(sess->ProjectID, primer, id);
  if (!new_id) return writeErr(w, 500, "falha ao iniciar nova sessão: " + new_id.error().Text());
  if (auto st = store::ArchiveSession(*d.Store, id); !st) return writeErr(w, 500, st.error().Text());
  if (d.Bus) d.Bus->Publish("session.handoff", Json{{"new_id", *new_id}, {"old_id", id}});
  Json out = Json::object();
  out["old_id"] = id;
  out["new_id"] = *new_id;
  out["summary"] = *summary;
  writeJSON(w, 200, out);
}

}  // namespace kelvra::httpapi
