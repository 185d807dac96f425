// Pipelines: skills that chain other skills as ordered steps.
#include "store/pipelines.h"

#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/record_json.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kRequired = "name e steps obrigatórios";

// Reads {name, steps}; the error text to answer with 400 when it cannot.
std::optional<std::string> ReadPipeline(const Request& req, std::string& name,
                                        std::vector<store::PipelineStep>& steps) {
  auto body = http::Decode(req);
  // Broken JSON, a body that is no object, and a missing name or steps share one message.
  if (!body || !body->is_object()) return std::string(kRequired);
  if (auto st = ReadMember(*body, "name", name); !st) return st.error().Text();
  auto list = body->find("steps");
  // The order matters: the iterator is compared with end() before it is dereferenced, and the type
  // is checked before the list is tested for being empty.
  if (name.empty() || list == body->end() || !list->is_array() || list->empty()) return std::string(kRequired);
  // Steps are appended in body order, which is the order of the pipeline. A bad item ends the loop
  // with the earlier ones already in steps, so callers must drop the vector when an error text
  // comes back, as both do by returning.
  for (const auto& item : *list) {
    if (auto st = RequireObject(item); !st) return st.error().Text();
    store::PipelineStep s;
    if (auto st = http::ReadMembers(item, "skill_id", s.SkillID, "note", s.Note, "inputs", s.Inputs, "credentials",
                                    s.Credentials);
        !st)
      return st.error().Text();
    steps.push_back(std::move(s));
  }
  // The last check doubles as the result: nullopt from it means that name and steps are complete.
  return LengthProblem("name", name);
}

// The project is loaded first so that an unknown id gives 404 and not an empty list.
void HandleListPipelines(const Deps& d, Request& req, ResponseWriter& w) {
  auto p = store::GetProject(*d.store, req.PathValue("id"));
  if (!p) return NotFoundOr500(w, p.error(), "projeto não encontrado");
  auto list = store::ListPipelines(*d.store, p->ID);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

// Makes no project lookup of its own: a not-found error from CreatePipeline is what becomes the
// 404.
void HandleCreatePipeline(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name;
  std::vector<store::PipelineStep> steps;
  if (auto bad = ReadPipeline(req, name, steps)) return WriteErr(w, 400, *bad);
  auto k = d.knowledge->skills().CreatePipeline(req.PathValue("id"), name, steps);
  if (!k) return NotFoundOr500(w, k.error(), "projeto não encontrado");
  WriteJSON(w, 201, store::ToJson(*k));
}

// The pipeline is found by its skill id alone, without a project. Name and steps must both be sent
// again, even to change one of them, since ReadPipeline refuses a body that lacks either.
void HandleUpdatePipeline(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name;
  std::vector<store::PipelineStep> steps;
  if (auto bad = ReadPipeline(req, name, steps)) return WriteErr(w, 400, *bad);
  auto k = d.knowledge->skills().UpdatePipeline(req.PathValue("skillId"), name, steps);
  if (!k) return NotFoundOr500(w, k.error(), "pipeline não encontrada");
  WriteJSON(w, 200, store::ToJson(*k));
}

}  // namespace

void RegisterPipelineRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/projects/{id}/pipelines", Bind(d, HandleListPipelines));
  // The two routes that read a body pass kKnowledgeBodyLimit; the list route above passes no
  // limit.
  r.Handle("POST /api/projects/{id}/pipelines", Bind(d, HandleCreatePipeline), kKnowledgeBodyLimit);
  r.Handle("PUT /api/pipelines/{skillId}", Bind(d, HandleUpdatePipeline), kKnowledgeBodyLimit);
}

}  // namespace kelvra::httpapi
