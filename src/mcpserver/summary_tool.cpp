// get_session_summary: what a session did, for an agent that continues it or
// looks back: the stored summary of an ended session, one written now, or a
// raw digest of its last events. Secret-looking values are masked.
#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "handoff/handoff.h"
#include "mcpserver/attribution.h"
#include "mcpserver/service.h"
#include "secretscan/patterns.h"
#include "store/sessions.h"

namespace kelvra::mcpserver {
namespace {

constexpr int64_t kDigestEvents = 50;
constexpr size_t kDigestRunes = 200;
constexpr const char* kNoEvents = "(sessão sem eventos de transcript)";

// The last events of the transcript, each cut to 200 characters.
std::string RawDigest(const store::Session& s, const std::vector<store::TranscriptEvent>& events) {
  std::string out = "## Resumo bruto (a geração estruturada chega com o handoff)\n\n";
  out += fmt::format("Sessão: {} | Projeto: {} | Status: {}\n\n", s.ID, s.ProjectID, s.Status);
  for (const auto& e : events) {
    std::string content = e.Content;
    if (RuneCount(content) > kDigestRunes) content = std::string(CutRunes(content, kDigestRunes)) + "...";
    out += fmt::format("**[{}/{}]** {}\n\n", e.Role, e.Kind, content);
  }
  return out;
}

ToolResult SessionSummaryTool(ToolCall& c) {
  store::Store& st = *c.svc.store();
  // A connection with a session token reads its own session only.
  std::string id = c.attr.SessionProject().first;
  if (id.empty()) id = c.Arg("session_id");
  if (id.empty()) return ErrorResult("session_id obrigatório (conexão sem token de sessão vinculado)");
  auto sess = store::GetSession(st, id);
  if (!sess) return ErrorResult("sessão não encontrada: " + id);
  // A session still running has moved on since its stored summary.
  if (!sess->Summary.empty() && sess->Status != "active") return TextResult(secretscan::MaskSecrets(sess->Summary));

  auto source = handoff::TranscriptSourceOf(st, id);
  auto count = source ? store::CountTranscriptEvents(st, *source) : Result<int64_t>(Fail(source.error()));
  if (!count) {
    Logf("mcp: erro ao carregar transcript da sessão {}: {}", id, count.error().Text());
    return ErrorResult("failed to load transcript");
  }
  // Nothing to summarise: no model call, nothing stored.
  if (*count == 0) return TextResult(kNoEvents);

  if (auto* gen = c.svc.summaries()) {
    auto written = gen->GenerateSummary(c.stop ? c.stop() : std::stop_token{}, id);
    if (written && !IsBlank(*written)) return TextResult(secretscan::MaskSecrets(*written));
  }
  auto events = store::ListTranscriptPage(st, *source, std::max<int64_t>(0, *count - kDigestEvents), kDigestEvents);
  if (!events) {
    Logf("mcp: erro ao carregar transcript da sessão {}: {}", id, events.error().Text());
    return ErrorResult("failed to load transcript");
  }
  return TextResult(secretscan::MaskSecrets(RawDigest(*sess, *events)));
}

}  // namespace

void RegisterSummaryTools(std::vector<Tool>& tools) {
  tools.push_back({"get_session_summary",
                   "Returns the summary of the current session (or of an explicit session_id). If no structured "
                   "summary exists yet, builds a raw digest from the last 50 transcript events.",
                   {{"session_id", "session ID; optional if the MCP connection already uses a session token", false}},
                   SessionSummaryTool});
}

}  // namespace kelvra::mcpserver
