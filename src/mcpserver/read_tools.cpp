// Tools that let a running agent read what the system knows: projects,
// memory and skills. load_skill also opens a usage record.
#include "mcpserver/service.h"
#include "store/record_json.h"
#include "store/skill_usage.h"

namespace kelvra::mcpserver {
namespace {

ToolArg SkillArg() { return {"skill_id", "skill ID", true}; }

// Takes no arguments and is not narrowed by the connection's project: the full list is returned
// even when the session belongs to one project.
ToolResult ListProjectsTool(ToolCall& c) {
  auto ps = store::ListProjects(*c.svc.store());
  if (!ps) return ErrorResult(ps.error().Text());
  return JsonResult(store::ToJsonList(*ps));
}

// An explicit project_id wins over the one the session is attributed to; with neither, the call is
// refused before GetProject runs.
ToolResult GetProjectTool(ToolCall& c) {
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  auto p = store::GetProject(*c.svc.store(), pid);
  // Any lookup failure gets this one answer, so a store error and an unknown id look the same to
  // the agent.
  if (!p) return ErrorResult("projeto não encontrado");
  return JsonResult(store::ToJson(*p));
}

ToolResult GetMemoryTool(ToolCall& c) {
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  if (pid.empty()) return ErrorResult(kProjectRequired);
  auto m = store::GetMemory(*c.svc.store(), pid);
  if (!m) return ErrorResult(m.error().Text());
  // An empty memory is not an error: a placeholder text tells the agent that the read worked.
  if (m->Content.empty()) return TextResult("(memória vazia)");
  return TextResult(m->Content);
}

ToolResult ListSkillsTool(ToolCall& c) {
  std::string pid = c.attr.ChooseProject(c.Arg("project_id"));
  // Unlike in the other project tools, an empty pid is passed on rather than refused: the tool's
  // description promises all skills in that case.
  auto ks = store::ListSkills(*c.svc.store(), pid);
  if (!ks) return ErrorResult(ks.error().Text());
  Json out = Json::array();
  for (const auto& k : *ks) {
    // Only four fields go out; the content is left to get_skill and load_skill.
    Json item = Json::object();
    item["ID"] = k.ID;
    item["ProjectID"] = k.ProjectID;
    item["Slug"] = k.Slug;
    item["Name"] = k.Name;
    out.push_back(std::move(item));
  }
  return JsonResult(out);
}

ToolResult GetSkillTool(ToolCall& c) {
  auto k = store::GetSkill(*c.svc.store(), c.Arg("skill_id"));
  if (!k) return ErrorResult("skill não encontrada");
  return JsonResult(store::ToJson(*k));
}

// Reads the skill, opens the usage record, then returns the playbook as plain text.
// report_task_completed can later close the record by skill and session.
ToolResult LoadSkillTool(ToolCall& c) {
  auto k = store::GetSkill(*c.svc.store(), c.Arg("skill_id"));
  if (!k) return ErrorResult("skill não encontrada");
  std::string sid = c.attr.SessionProject().first;
  // A connection without a session records the usage with nullopt, not with an empty id.
  std::optional<std::string> session;
  if (!sid.empty()) session = sid;
  // A failed usage record must not keep the agent from its playbook.
  (void)store::RecordSkillUsageStart(*c.svc.store(), k->ID, session, k->ActiveGeneration);
  return TextResult(k->Content);
}

}  // namespace

void RegisterReadTools(std::vector<Tool>& tools) {
  tools.push_back(
      {"list_projects", "Lists all kelvra projects (id, slug, name, description, directories).", {}, ListProjectsTool});
  tools.push_back({"get_project", "Shows the details of a project.", {ProjectArg()}, GetProjectTool});
  tools.push_back({"get_memory",
                   "Loads the project memory (Markdown): conventions, decisions, learned corrections.",
                   {ProjectArg()},
                   GetMemoryTool});
  tools.push_back(
      {"list_skills", "Lists skills (all, or those of one project): id, name, slug.", {ProjectArg()}, ListSkillsTool});
  tools.push_back({"get_skill", "Metadata + content of a skill.", {SkillArg()}, GetSkillTool});
  tools.push_back({"load_skill",
                   "Loads the full playbook of a skill for execution. Follow the playbook: request the declared "
                   "inputs, execute the steps, handle the listed edge cases and honor the completion criteria.",
                   {SkillArg()},
                   LoadSkillTool});
}

}  // namespace kelvra::mcpserver
