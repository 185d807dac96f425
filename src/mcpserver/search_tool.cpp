// search_history: full-text search over every session of every CLI, project
// memory and skills, so an agent can find how a problem was solved before.
#include "core/text.h"
#include "mcpserver/service.h"
#include "search/search.h"

namespace kelvra::mcpserver {
namespace {

constexpr int64_t kDefaultHits = 10;
constexpr int64_t kMaxHits = 50;
constexpr const char* kAllProjects = "*";

ToolResult SearchHistoryTool(ToolCall& c) {
  search::Request r;
  r.q = c.Arg("query");
  r.format = search::SnippetFormat::Text;
  r.masker = &c.svc.masker();
  r.limit = kDefaultHits;
  if (std::string limit = c.Arg("limit"); !limit.empty()) {
    auto n = ParseInt64(limit);
    if (!n || *n < 1 || *n > kMaxHits) return ErrorResult("limit deve ser um número de 1 a 50");
    r.limit = *n;
  }
  // No project given: the session's own; none attributed, or "*": all.
  std::string project = c.Arg("project_id");
  if (project != kAllProjects) r.project_id = c.attr.ChooseProject(project);
  auto page = search::Search(*c.svc.store(), r);
  if (!page) return ErrorResult(page.error().Text());
  return JsonResult(search::ToJson(*page));
}

}  // namespace

void RegisterSearchTools(std::vector<Tool>& tools) {
  tools.push_back(
      {"search_history",
       "Full-text search over the history of every coding-agent session (Claude Code, Codex, Gemini, opencode, "
       "pi), the project memory and the skills: how a problem was solved before, a past error, a decision. Query: "
       "words (all must match), \"exact phrase\" in quotes, -word to exclude, word* for a prefix; accents and case "
       "do not matter. Answers {total, hits:[{kind, session_id, seq, project_id, adapter, title, snippet, ts, "
       "score}]}, best first; matches in the snippet are between ** and secret-looking values are masked.",
       {{"query", "what to look for", true},
        {"project_id", "project ID; default: the session's project; \"*\" searches every project", false},
        {"limit", "how many hits (1-50, default 10)", false, "integer"}},
       SearchHistoryTool});
}

}  // namespace kelvra::mcpserver
