// Launch options of a session: where the agent starts, what it reads first,
// and its own MCP endpoint with a fresh token.
#include <fmt/core.h>

#include <algorithm>

#include "core/uuid.h"
#include "sessions/launcher.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "workspace/workspace.h"

namespace kelvra::sessions {
namespace {

constexpr std::string_view kPrimerCutNote =
    "\n\n[A memória do projeto foi cortada aqui por ser longa demais. Leia a memória completa com a ferramenta MCP "
    "`get_memory`.]\n";

// Where a project's agent starts: the CLIs key their git root, their
// per-folder instructions and their own history on the working folder, so a
// one-folder project starts in that folder; more folders get a workspace of links.
Result<std::string> ProjectWorkingDir(const workspace::Manager& ws, const store::Project& p) {
  if (p.Dirs.size() == 1) return p.Dirs.front();
  return ws.SyncProject(p.Slug, p.Dirs);
}

}  // namespace

std::string CapPrimer(std::string primer, size_t limit) {
  if (primer.size() <= limit) return primer;
  size_t cut = limit > kPrimerCutNote.size() ? limit - kPrimerCutNote.size() : 0;
  // Back up to the first byte of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(primer[cut]) & 0xC0) == 0x80) --cut;
  primer.resize(cut);
  primer += kPrimerCutNote;
  return primer;
}

Result<adapter::SpawnOpts> BuildSpawnOpts(store::Store& st, const workspace::Manager& ws, const std::string& session_id,
                                          int port, const std::string& skill_text) {
  auto sess = store::GetSession(st, session_id);
  if (!sess) return Fail(sess.error());
  adapter::SpawnOpts opts;
  opts.SessionID = session_id;
  if (!sess->ProjectID.empty()) {
    auto p = store::GetProject(st, sess->ProjectID);
    if (!p) return Fail(p.error());
    auto dir = ProjectWorkingDir(ws, *p);
    if (!dir) return Fail(dir.error());
    opts.WorkingDir = *dir;
    auto mem = store::GetMemory(st, p->ID);
    if (!mem) return Fail(mem.error());
    opts.Primer = mem->Content;
  } else if (!sess->WorkspaceDir.empty()) {
    opts.WorkingDir = sess->WorkspaceDir;
  } else {
    auto dir = ws.EnsureWorkspace(ScratchWorkspaceName(session_id));
    if (!dir) return Fail(dir.error());
    opts.WorkingDir = *dir;
  }
  if (!skill_text.empty()) {
    std::string section = "## Skill a executar\n" + skill_text +
                          "\n\nSiga a skill. Pergunte ao usuário os inputs declarados antes de começar.";
    // The memory gives way first, so the skill to run stays whole.
    if (!opts.Primer.empty())
      opts.Primer =
          CapPrimer(std::move(opts.Primer), kMaxPrimerBytes - std::min(section.size() + 2, kMaxPrimerBytes / 2)) +
          "\n\n";
    opts.Primer += section;
  }
  opts.Primer = CapPrimer(std::move(opts.Primer));
  std::string token = NewUUID();
  if (auto r = store::SetSessionMCPToken(st, session_id, token); !r) return Fail(r.error());
  opts.MCPURL = fmt::format("http://127.0.0.1:{}/mcp?s={}", port, token);
  return opts;
}

}  // namespace kelvra::sessions
