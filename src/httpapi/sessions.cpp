// Session endpoints: list, launch (for a project or free), kill, active list,
// classify into a project and promote to a new project.
#include <fmt/core.h>

#include "adapter/adapter.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "httpapi/answers.h"
#include "httpapi/body.h"
#include "httpapi/handlers.h"
#include "store/record_json.h"
#include "store/sessions.h"
#include "workspace/workspace.h"
#include "wrapper/manager.h"

namespace kelvra::httpapi {
namespace {

const adapter::Adapter* FindAdapter(const Deps& d, const std::string& id) {
  return d.Adapters ? d.Adapters->Get(id) : nullptr;
}

// Builds the launch options, asks the adapter for its command, starts it with
// context tracking and answers 201 with the session.
void launch(const Deps& d, ResponseWriter& w, const std::string& sid, const std::string& adapter_id,
            const std::string& skill) {
  const adapter::Adapter* ad = FindAdapter(d, adapter_id);
  if (!ad) return writeErr(w, 400, "adaptador desconhecido: " + adapter_id);
  auto opts = wrapper::BuildSpawnOpts(*d.Store, *d.Workspace, sid, d.Port, skill);
  if (!opts) return writeErr(w, 500, opts.error().Text());
  (void)store::SetSessionWorkspaceDir(*d.Store, sid, opts->WorkingDir);
  auto cmd = ad->BuildInteractive(*opts);
  if (!cmd) return writeErr(w, 500, cmd.error().Text());
  adapter::SessionRef ref{adapter_id, sid, ""};
  if (auto st = d.Wrapper->SpawnWithAdapter(sid, ad, std::move(*cmd), ref); !st) {
    (void)store::EndSession(*d.Store, sid);
    return writeErr(w, 500, st.error().Text());
  }
  auto sess = store::GetSession(*d.Store, sid);
  if (!sess) return writeErr(w, 500, sess.error().Text());
  if (d.Bus) d.Bus->Publish("session.started", Json{{"id", sid}, {"project_id", sess->ProjectID}});
  writeJSON(w, 201, store::ToJson(*sess));
}

}  // namespace

void handleListSessions(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListSessions(*d.Store, req.Query("project_id"));
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

void handleLaunchProjectSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string adapter_id, skill;
  if (auto st = decodeMembers(req, "adapter", adapter_id, "skill", skill); !st)
    return writeErr(w, 400, "body inválido: " + st.error().Text());
  if (!FindAdapter(d, adapter_id)) return writeErr(w, 400, "adaptador desconhecido: " + adapter_id);
  store::Session rec;
  rec.ProjectID = req.PathValue("id");
  rec.Adapter = adapter_id;
  rec.Mode = "wrapper";
  auto sess = store::CreateSession(*d.Store, rec);
  if (!sess) return writeErr(w, 500, sess.error().Text());
  launch(d, w, sess->ID, adapter_id, skill);
}

void handleLaunchFreeSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string adapter_id, skill;
  std::vector<std::string> dirs;
  if (auto st = decodeMembers(req, "adapter", adapter_id, "skill", skill, "dirs", dirs); !st)
    return writeErr(w, 400, "body inválido");
  if (!FindAdapter(d, adapter_id)) return writeErr(w, 400, "adaptador desconhecido: " + adapter_id);
  store::Session rec;
  rec.Adapter = adapter_id;
  rec.Mode = "wrapper";
  auto sess = store::CreateSession(*d.Store, rec);
  if (!sess) return writeErr(w, 500, sess.error().Text());
  auto ws = d.Workspace->EnsureWorkspace("_scratch-" + sess->ID);
  if (!ws) return writeErr(w, 500, ws.error().Text());
  if (!dirs.empty()) (void)d.Workspace->SyncSymlinks(*ws, dirs);
  (void)store::SetSessionWorkspaceDir(*d.Store, sess->ID, *ws);
  launch(d, w, sess->ID, adapter_id, skill);
}

void handleKillSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  (void)d.Wrapper->Kill(id);
  if (auto st = store::EndSession(*d.Store, id); !st) return writeErr(w, 404, st.error().Text());
  w.WriteHeader(204);
}

void handleActiveSessions(const Deps& d, Request&, ResponseWriter& w) {
  auto list = store::ListActiveWrapperSessions(*d.Store);
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

void handleClassifySession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string project_id;
  if (auto st = decodeMembers(req, "project_id", project_id); !st || project_id.empty())
    return writeErr(w, 400, "project_id obrigatório");
  std::string id = req.PathValue("id");
  if (auto st = store::ClassifySession(*d.Store, id, project_id); !st) {
    if (st.error().Is(ErrorKind::NoRows)) return writeErr(w, 404, "sessão não encontrada");
    return writeErr(w, 500, st.error().Text());
  }
  if (d.Bus) d.Bus->Publish("session.classified", Json{{"id", id}, {"project_id", project_id}});
  writeJSON(w, 200, Json{{"ok", true}});
}

void handlePromoteSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  if (auto st = decodeMembers(req, "name", name, "description", description); !st || name.empty())
    return writeErr(w, 400, "name obrigatório");
  std::string id = req.PathValue("id");
  auto p = store::PromoteSessionToProject(*d.Store, id, name, description);
  if (!p) return writeErr(w, 500, p.error().Text());
  if (d.Bus) d.Bus->Publish("session.classified", Json{{"id", id}, {"project_id", p->ID}});
  writeJSON(w, 201, store::ToJson(*p));
}

}  // namespace kelvra::httpapi
