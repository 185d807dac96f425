/*
 * Turns a decision on proposed clusters into stored state. ApproveCluster and MergeClusters run
 * the same steps inside one Commit callback: read the clusters, let ResolveProject find or create
 * the project, mark the clusters approved, then have Propagate write the project on the run's
 * session rows. A failing step returns its error from the callback, and the caller gets that error
 * instead of a project id. DiscardCluster needs a single write and goes straight to the store.
 */
#include "retro/approver.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "knowledge/commit.h"
#include "knowledge/projects.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/store.h"

namespace kelvra::retro {

namespace {

// A stored JSON list of texts; anything else reads as empty.
std::vector<std::string> DecodeList(const std::string& text) {
  std::vector<std::string> out;
  // Parsing without exceptions: malformed text gives a discarded value instead of throwing. Items
  // that are not strings are skipped, so ["a", 1, "b"] reads as a, b.
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return out;
  for (const auto& item : v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Keeps the order of first appearance: [a, b] followed by [b, c] gives [a, b, c].
void AppendNew(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const auto& v : more)
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

Result<std::string> Approver::ResolveProject(knowledge::Effects& fx, const std::string& existing_id,
                                             const std::string& name, const std::string& fallback_name,
                                             const std::vector<std::string>& dirs) {
  std::string id;
  // A given id must exist; it is never replaced by a folder match or a new project.
  if (!existing_id.empty()) {
    auto p = store::GetProject(*store_, existing_id);
    if (!p)
      return Fail(p.error().Is(ErrorKind::NoRows) ? Error("projeto não encontrado", ErrorKind::NoRows) : p.error());
    id = p->ID;
  }
  // The first folder that belongs to a project decides, so the order of dirs matters when they
  // belong to different projects. NoRows only moves on to the next folder, while another error
  // ends the approval.
  for (const auto& dir : dirs) {
    if (!id.empty()) break;
    if (dir.empty()) continue;
    auto p = store::ProjectByDir(*store_, dir);
    if (p)
      id = p->ID;
    else if (!p.error().Is(ErrorKind::NoRows))
      return Fail(p.error());
  }
  // The approved folders become the project's, and the sessions that ran in
  // them join it.
  if (id.empty()) {
    auto created = knowledge::CreateProjectIn(*store_, fx, IsBlank(name) ? fallback_name : name, "", dirs);
    if (!created) return Fail(created.error());
    return created->ID;
  }
  // Reached for a given project as well as for one found by folder, so both receive all the
  // folders of the approval.
  if (auto st = knowledge::AddProjectDirsIn(*store_, fx, id, dirs); !st) return Fail(st.error());
  return id;
}

Status Approver::Propagate(const std::string& run_id, const std::string& project_id,
                           const std::vector<std::string>& session_ids) {
  for (const auto& id : session_ids)
    if (auto st = store::SetRunSessionProject(*store_, run_id, id, project_id); !st) return st;
  return Ok();
}

Result<std::string> Approver::ApproveCluster(const std::string& cluster_id, const std::string& new_name) {
  if (!commits_) return Fail("projetos indisponíveis", ErrorKind::Unavailable);
  // Filled inside the callback, which can return only a Status, and read only after Commit has
  // succeeded.
  std::string project;
  auto st = commits_->Commit([&](store::Conn&, knowledge::Effects& fx) -> Status {
    auto c = store::GetRetroCluster(*store_, cluster_id);
    if (!c) return Fail(c.error());
    auto got = ResolveProject(fx, c->ExistingProjectID.value_or(""), new_name, c->Name, DecodeList(c->Dirs));
    if (!got) return Fail(got.error());
    project = *got;
    if (auto d = store::SetClusterDecision(*store_, c->ID, "approved", project); !d) return d;
    return Propagate(c->RunID, project, DecodeList(c->SessionIDs));
  });
  if (!st) return Fail(st.error());
  return project;
}

Result<std::string> Approver::MergeClusters(const std::string& run_id, const std::vector<std::string>& cluster_ids,
                                            const std::string& name, const std::string& existing_project_id) {
  if (cluster_ids.empty()) return Fail("nenhum agrupamento informado", ErrorKind::Invalid);
  if (!commits_) return Fail("projetos indisponíveis", ErrorKind::Unavailable);
  std::string project;
  auto st = commits_->Commit([&](store::Conn&, knowledge::Effects& fx) -> Status {
    std::vector<store::RetroCluster> clusters;
    std::vector<std::string> dirs, sessions;
    for (const auto& id : cluster_ids) {
      auto c = store::GetRetroCluster(*store_, id);
      if (!c) return Fail(c.error());
      // All clusters are read and checked in this loop before ResolveProject makes the first
      // change.
      if (c->RunID != run_id) return Fail("agrupamento de outra execução", ErrorKind::Invalid);
      AppendNew(dirs, DecodeList(c->Dirs));
      AppendNew(sessions, DecodeList(c->SessionIDs));
      // Moved only after its lists were decoded above, since the move empties c.
      clusters.push_back(std::move(*c));
    }
    // front() is valid because an empty cluster_ids was refused at the top.
    auto got = ResolveProject(fx, existing_project_id, name, clusters.front().Name, dirs);
    if (!got) return Fail(got.error());
    project = *got;
    for (const auto& c : clusters)
      if (auto d = store::SetClusterDecision(*store_, c.ID, "approved", project); !d) return d;
    return Propagate(run_id, project, sessions);
  });
  if (!st) return Fail(st.error());
  return project;
}

Status Approver::DiscardCluster(const std::string& cluster_id) {
  auto c = store::GetRetroCluster(*store_, cluster_id);
  if (!c) return Fail(c.error());
  // Works without a committer, unlike the approvals, because no project is touched.
  return store::SetClusterDecision(*store_, c->ID, "discarded", "");
}

}  // namespace kelvra::retro
