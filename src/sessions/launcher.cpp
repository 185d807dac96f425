/*
 * Launches an agent in two stages. Launch checks the request and creates the session record; Start
 * then builds the options and the command and hands it to the terminal manager. Checks that can
 * fail on bad input come first, so they leave no record behind, while a failure in Start is
 * written to the record that already exists.
 */
#include "sessions/launcher.h"

#include "adapter/registry.h"
#include "bus/bus.h"
#include "bus/events.h"
#include "sessions/manager.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "workspace/workspace.h"

namespace kelvra::sessions {
namespace {

// A model name goes to the program as the value of its model option: it must
// not read as an option of its own.
std::string ModelProblem(const std::string& model) {
  if (model.empty()) return "";
  if (model.size() > 200) return "modelo inválido: nome longo demais";
  if (model.front() == '-') return "modelo inválido: " + model;
  // Bytes are read as unsigned, so those of a UTF-8 name, all 0x80 or above, are not mistaken for
  // control characters; a name with a space is refused.
  for (unsigned char c : model)
    if (c < 0x20 || c == 0x7f || c == ' ') return "modelo inválido: " + model;
  return "";
}

}  // namespace

Result<store::Session> Launcher::Launch(const LaunchRequest& req) const {
  const adapter::Adapter* ad = adapters_ ? adapters_->Get(req.adapter_id) : nullptr;
  if (!ad) return Fail("adaptador desconhecido: " + req.adapter_id, ErrorKind::Invalid);
  if (auto bad = ModelProblem(req.model); !bad.empty()) return Fail(bad, ErrorKind::Invalid);
  if (!req.project_id.empty()) {
    if (auto p = store::GetProject(*store_, req.project_id); !p) {
      // Only a missing project gets its own message; other store errors pass through unchanged.
      if (p.error().Is(ErrorKind::NoRows)) return Fail("projeto não encontrado", ErrorKind::NoRows);
      return Fail(p.error());
    }
  }
  store::Session rec;
  rec.Title = req.title;
  rec.ProjectID = req.project_id;
  rec.Adapter = req.adapter_id;
  rec.Mode = "wrapper";
  if (!req.continues.empty()) rec.Continues = req.continues;
  auto sess = store::CreateSession(*store_, rec);
  if (!sess) return Fail(sess.error());
  auto started = Start(*sess, *ad, req);
  // The caller gets the launch error itself, even if saving it to the record fails.
  if (!started) (void)store::FailSessionLaunch(*store_, sess->ID, started.error().Text());
  return started;
}

Result<store::Session> Launcher::Start(const store::Session& rec, const adapter::Adapter& ad,
                                       const LaunchRequest& req) const {
  const std::string& id = rec.ID;
  auto opts = BuildSpawnOpts(*store_, *ws_, id, port_, req.skill);
  if (!opts) return Fail(opts.error());
  // A free session's folders are linked into its scratch workspace.
  if (rec.ProjectID.empty() && !req.dirs.empty()) (void)ws_->SyncSymlinks(opts->WorkingDir, req.dirs);
  if (req.primer) opts->Primer = CapPrimer(*req.primer);
  opts->Model = req.model;
  // Saved before the program starts; DeleteSession later compares this folder with the scratch
  // path to decide whether to remove the workspace.
  if (auto st = store::SetSessionWorkspaceDir(*store_, id, opts->WorkingDir); !st) return Fail(st.error());
  auto cmd = ad.BuildInteractive(*opts);
  if (!cmd) return Fail(cmd.error());
  adapter::SessionRef ref{ad.ID(), id, ""};
  if (auto st = terminals_->SpawnWithAdapter(id, &ad, std::move(*cmd), ref); !st) return Fail(st.error());
  if (bus_) bus_->Publish(bus::events::kSessionStarted, bus::events::SessionStarted(id, rec.ProjectID));
  // Read again because rec was created before the workspace folder was saved.
  return store::GetSession(*store_, id);
}

}  // namespace kelvra::sessions
