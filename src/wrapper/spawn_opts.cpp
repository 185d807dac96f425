// Launch options of a session: where the agent starts, what it reads first,
// and its own MCP endpoint with a fresh token.
#include <fmt/core.h>

#include "core/uuid.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "workspace/workspace.h"
#include "wrapper/manager.h"

namespace kelvra::wrapper {

// The first step that fails ends the work, but folders and links made before it remain. The token
// comes last, so an earlier failure leaves the session's stored token as it was.
Result<adapter::SpawnOpts> BuildSpawnOpts(store::Store& st, const workspace::Manager& ws, const std::string& session_id,
                                          int port, const std::string& skill_text) {
  auto sess = store::GetSession(st, session_id);
  if (!sess) return Fail(sess.error());
  adapter::SpawnOpts opts;
  opts.SessionID = session_id;
  // A project takes precedence over the session's own folder, and it alone brings a memory text
  // into the primer.
  if (!sess->ProjectID.empty()) {
    auto p = store::GetProject(st, sess->ProjectID);
    if (!p) return Fail(p.error());
    auto dir = ws.SyncProject(p->Slug, p->Dirs);
    if (!dir) return Fail(dir.error());
    opts.WorkingDir = *dir;
    auto mem = store::GetMemory(st, p->ID);
    if (!mem) return Fail(mem.error());
    opts.Primer = mem->Content;
  } else if (!sess->WorkspaceDir.empty()) {
    opts.WorkingDir = sess->WorkspaceDir;
  } else {
    // The session id in the name keeps the scratch folders of different sessions apart.
    auto dir = ws.EnsureWorkspace("_scratch-" + session_id);
    if (!dir) return Fail(dir.error());
    opts.WorkingDir = *dir;
  }
  if (!skill_text.empty()) {
    // The blank line is needed only after project memory; otherwise the skill heading opens the
    // primer.
    if (!opts.Primer.empty()) opts.Primer += "\n\n";
    opts.Primer += "## Skill a executar\n" + skill_text +
                   "\n\nSiga a skill. Pergunte ao usuário os inputs declarados antes de começar.";
  }
  std::string token = NewUUID();
  // The token is stored before the URL is handed out, so an agent cannot start with one the store
  // has yet to receive.
  if (auto r = store::SetSessionMCPToken(st, session_id, token); !r) return Fail(r.error());
  opts.MCPURL = fmt::format("http://127.0.0.1:{}/mcp?s={}", port, token);
  return opts;
}

}  // namespace kelvra::wrapper
