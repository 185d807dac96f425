#include "sessions/deletion.h"

#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "sessions/launcher.h"
#include "sessions/manager.h"
#include "store/sessions.h"
#include "workspace/workspace.h"

namespace kelvra::sessions {

Status DeleteSession(store::Store& st, bus::Bus* bus, Manager& terminals, const workspace::Manager& ws,
                     const std::string& id) {
  auto sess = store::GetSession(st, id);
  if (!sess) return Fail(sess.error());
  if (terminals.Running(id)) return Fail("sessão em execução: encerre-a antes de excluir", ErrorKind::Conflict);
  if (auto done = store::DeleteSession(st, id); !done) return done;
  // A free session's scratch workspace holds only links and the agent's own
  // files there; a project's workspace belongs to the project.
  std::string scratch = ScratchWorkspaceName(id);
  if (sess->WorkspaceDir == ws.PathOf(scratch)) {
    if (auto rm = ws.RemoveWorkspace(scratch); !rm) Logf("sessions: {}", rm.error().Text());
  }
  if (bus) bus->Publish(bus::events::kSessionDeleted, bus::events::SessionDeleted(id));
  return Ok();
}

}  // namespace kelvra::sessions
