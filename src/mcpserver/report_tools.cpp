// Tools through which a running agent reports what it did: finished tasks,
// learned corrections, skill proposals and memory additions. Each report
// becomes a pending suggestion in the review queue; nothing in the knowledge
// base changes until the user accepts it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "knowledge/service.h"
#include "mcpserver/service.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::mcpserver {
namespace {

// A report carries text an agent wrote; anything larger is a runaway paste.
constexpr size_t kMaxArgBytes = 1 << 20;
// Counts the whole title, prefix included: "Tarefa: " takes 8, which leaves at most 72 for the
// summary.
constexpr size_t kTitleRunes = 80;

std::string Title(std::string_view text) { return std::string(CutRunes(text, kTitleRunes)); }

// Turns the empty id of an unattributed connection into nullopt, so the suggestion is filed with
// no session rather than a blank one.
std::optional<std::string> AttributedSession(ToolCall& c) {
  std::string sid = c.attr.SessionProject().first;
  if (sid.empty()) return std::nullopt;
  return sid;
}

// Stores the suggestion, announces it and tells the agent where it went.
ToolResult File(ToolCall& c, store::Suggestion rec) {
  // These three fields are set here for every report tool, so whatever a caller put in them is
  // overwritten.
  rec.SessionID = AttributedSession(c);
  rec.Status = "pending";
  rec.Origin = "incremental";
  // Without a knowledge service there is no queue to file into, so the agent gets an error instead
  // of a false confirmation.
  if (!c.svc.knowledge()) return ErrorResult("fila de sugestões indisponível");
  auto sg = c.svc.knowledge()->suggestions().Create(std::move(rec));
  if (!sg) return ErrorResult(sg.error().Text());
  return TextResult("Sugestão registrada (id " + sg->ID + "). O usuário revisará na fila do kelvra.");
}

// Payload members are written in key order, as every stored payload has them.
std::string ContentPayload(const std::string& content) { return EncodeCompact(Json{{"content", content}}); }

// Optionally closes the usage record of the skill that was used, then files the summary and
// evidence as an add_memory suggestion. The order matters: project and outcome are checked first,
// so a call refused for either changes neither the usage record nor the queue.
ToolResult TaskCompletedTool(ToolCall& c) {
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  std::string summary = c.Arg("summary"), evidence = c.Arg("evidence");
  if (std::string skill = c.Arg("skill_id"); !skill.empty()) {
    std::string outcome = c.Arg("outcome");
    // The default is filled in before the check, so a missing outcome passes as success while a
    // value such as "done" is refused.
    if (outcome.empty()) outcome = "success";
    if (outcome != "success" && outcome != "error" && outcome != "abandon")
      return ErrorResult("outcome inválido: \"" + outcome + "\" (use success, error ou abandon)");
    // The report matters more than the health metric: a failed close is dropped.
    (void)store::CloseSkillUsageBySession(*c.svc.store(), skill, c.attr.SessionProject().first, outcome, 0, false, 0);
  }
  store::Suggestion rec;
  rec.ProjectID = pid;
  rec.Type = "add_memory";
  rec.Title = Title("Tarefa: " + summary);
  rec.Payload = ContentPayload("## Tarefa concluída: " + summary + "\n\n" + evidence);
  rec.Evidence = evidence;
  return File(c, std::move(rec));
}

ToolResult CorrectionTool(ToolCall& c) {
  std::string failed = c.Arg("what_failed"), worked = c.Arg("what_worked");
  // One side is enough here: a failure without a known remedy is still filed, and only a call with
  // both sides empty is refused.
  if (failed.empty() && worked.empty()) return ErrorResult("correção vazia");
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  store::Suggestion rec;
  rec.ProjectID = pid;
  rec.Type = "add_correction";
  rec.Title = Title("Correção: " + failed);
  // For what_failed "npm test" and what_worked "make test" this gives a Markdown bullet with the
  // first and an indented second line with the other, so both stay one list item.
  rec.Payload = ContentPayload("- **Não funciona:** " + failed + "\n  **Faça:** " + worked);
  rec.Evidence = failed + " -> " + worked;
  return File(c, std::move(rec));
}

// An empty draft is refused before the project is resolved, while an empty name is let through
// here and leaves the title as the prefix alone.
ToolResult ProposeSkillTool(ToolCall& c) {
  std::string name = c.Arg("name"), draft = c.Arg("draft");
  if (draft.empty()) return ErrorResult("rascunho da skill vazio");
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  store::Suggestion rec;
  rec.ProjectID = pid;
  rec.Type = "create_skill";
  rec.Title = Title("Skill: " + name);
  rec.Payload = EncodeCompact(Json{{"content", draft}, {"name", name}});
  return File(c, std::move(rec));
}

// Files a full text, not a patch: the skill's present content followed by a marker and the agent's
// diff. The skill is loaded first because its project, name, content and update time all feed the
// suggestion.
ToolResult ProposeSkillUpdateTool(ToolCall& c) {
  auto k = store::GetSkill(*c.svc.store(), c.Arg("skill_id"));
  if (!k) return ErrorResult("skill não encontrada");
  // A connection without a project still files the proposal where the skill lives.
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  // The fallback applies only when neither the argument nor the session names a project, and
  // replaces the refusal used by the other report tools.
  if (pid.empty()) pid = k->ProjectID;
  std::string diff = c.Arg("diff");
  store::Suggestion rec;
  rec.ProjectID = pid;
  rec.SkillID = k->ID;
  rec.Type = "update_skill";
  rec.Title = Title("Update skill: " + k->Name);
  // base_updated_at lets the accept step notice that the skill changed since.
  rec.Payload = EncodeCompact(Json{{"base_updated_at", k->UpdatedAt},
                                   {"content", k->Content + "\n\n<!-- proposta de update -->\n" + diff},
                                   {"name", k->Name}});
  rec.Evidence = diff;
  return File(c, std::move(rec));
}

ToolResult MemorySuggestionTool(ToolCall& c) {
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  std::string content = c.Arg("content");
  store::Suggestion rec;
  rec.ProjectID = pid;
  rec.Type = "add_memory";
  // The first line serves as title. Without a newline, find returns npos and substr takes
  // everything; "Use tabs\nIn Go files" gives "Use tabs". Title copies the view, so nothing points
  // into content afterwards.
  rec.Title = Title(std::string_view(content).substr(0, content.find('\n')));
  rec.Payload = ContentPayload(content);
  return File(c, std::move(rec));
}

// Refuses any oversized argument before the tool looks at its call.
void Add(std::vector<Tool>& tools, Tool t) {
  // The names are copied because t, with its args, is moved into the list below and the stored
  // function outlives this call.
  std::vector<std::string> names;
  for (const auto& a : t.args) names.push_back(a.name);
  // The capture takes the old run out before the assignment puts the wrapper in its place, so the
  // wrapper calls the tool and not itself.
  t.run = [names = std::move(names), run = std::move(t.run)](ToolCall& c) {
    // The limit holds for each declared argument alone, in bytes: 1,048,576 passes and 1,048,577
    // is refused.
    for (const auto& n : names)
      if (c.Arg(n).size() > kMaxArgBytes) return ErrorResult("argumento grande demais: " + n + " (máximo 1 MiB)");
    return run(c);
  };
  tools.push_back(std::move(t));
}

}  // namespace

// Registration goes through Add and not a plain push_back, or a tool would run without the size
// limit.
void RegisterReportTools(std::vector<Tool>& tools) {
  Add(tools, {"report_task_completed",
              "Reports the completion of a task (summary + evidence). Call this whenever you complete an identifiable "
              "task. Becomes a memory suggestion for the user to review.",
              {ProjectArg(),
               {"summary", "short summary of what was completed", true},
               {"evidence", "evidence of the result (files, commands, outputs)", false},
               {"skill_id",
                "ID of the skill used for this task, if any (records the usage outcome for skill health "
                "metrics)",
                false},
               {"outcome", "outcome of the skill usage: success | error | abandon (default success)", false}},
              TaskCompletedTool});
  Add(tools, {"report_correction",
              "Reports a learned correction (what failed vs. what worked). Call this when something you tried failed "
              "and another approach worked. Becomes a suggestion for the project memory.",
              {ProjectArg(),
               {"what_failed", "what was attempted and did not work", true},
               {"what_worked", "what worked instead", true}},
              CorrectionTool});
  Add(tools, {"propose_skill",
              "Proposes a new skill (reusable playbook) for the project. Call this when you notice you executed a flow "
              "that seems recurrent/reusable. Becomes a suggestion for the user to review.",
              {ProjectArg(),
               {"name", "name of the proposed skill", true},
               {"draft", "draft of the skill playbook in Markdown", true}},
              ProposeSkillTool});
  Add(tools, {"propose_skill_update",
              "Proposes an update to an existing skill. Call this when you execute a variant of an existing skill or "
              "find a new edge case. Becomes a suggestion for the user to review.",
              {ProjectArg(),
               {"skill_id", "ID of the skill to update", true},
               {"diff", "description of the proposed change", true}},
              ProposeSkillUpdateTool});
  Add(tools, {"append_memory_suggestion",
              "Suggests a direct addition to the project memory (Markdown). Call this when you learn a durable fact "
              "about the project (convention, decision, secret-handling recipe). Becomes a suggestion for the user to "
              "review.",
              {ProjectArg(), {"content", "content (Markdown) to suggest for the project memory", true}},
              MemorySuggestionTool});
}

}  // namespace kelvra::mcpserver
