/*
 * Caches the outcome of one token lookup in the session and project ids, which are written only
 * inside call_once and read after it.
 */
#include "mcpserver/attribution.h"

#include "core/log.h"
#include "store/sessions.h"

namespace kelvra::mcpserver {

std::pair<std::string, std::string> Attribution::SessionProject() {
  std::call_once(once_, [this] {
    // Returning here also uses up the once flag, leaving both ids empty.
    if (token_.empty() || !store_) return;
    auto s = store::SessionByMCPToken(*store_, token_);
    if (!s) {
      Logf("mcp: token inválido: {}", s.error().Text());
      return;
    }
    session_id_ = s->ID;
    project_id_ = s->ProjectID;
  });
  return {session_id_, project_id_};
}

std::string Attribution::ChooseProject(const std::string& explicit_project) {
  if (!explicit_project.empty()) return explicit_project;
  return SessionProject().second;
}

}  // namespace kelvra::mcpserver
