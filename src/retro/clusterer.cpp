/*
 * Proposes project clusters for the pending sessions of a run. Propose groups the sessions by
 * folder, has PlanClusterPrompts build the prompts, asks them one after another and parses each
 * answer. It then checks the named projects, replaces the model's session lists with those known
 * from the folders, and merges the proposals. Clusters and the run's new status are stored in one
 * transaction, and the event is published only after that succeeds. A failure before the
 * transaction leaves no clusters behind.
 */
#include "retro/clusterer.h"

#include <algorithm>
#include <set>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "distill/prompt.h"
#include "retro/cluster_prompt.h"
#include "retro/cluster_proposals.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::retro {

namespace {

constexpr std::string_view kCanceled = "execução cancelada";

std::string JsonList(const std::vector<std::string>& list) { return EncodeCompact(Json(list)); }

}  // namespace

Clusterer::Clusterer(store::Store* st, headless::Ask ask, bus::Bus* bus)
    : store_(st), ask_(std::move(ask)), bus_(bus) {}

// A session with a project counts under the project's smallest folder in byte order, so all
// sessions of one project land together whatever folder each ran in. Gives "" when the session or
// its project cannot be read, or when the project has no folders.
std::string SessionFolder(store::Store& st, const std::string& session_id) {
  auto s = store::GetSession(st, session_id);
  if (!s) return "";
  if (s->ProjectID.empty()) return s->SourceDir;
  auto p = store::GetProject(st, s->ProjectID);
  if (!p || p->Dirs.empty()) return "";
  return *std::min_element(p->Dirs.begin(), p->Dirs.end());
}

std::string Clusterer::SessionDir(const std::string& session_id) const { return SessionFolder(*store_, session_id); }

Status Clusterer::Propose(std::stop_token stop, const std::string& run_id) {
  // Read only to fail early on an unknown run; the status is read afresh before storing.
  if (auto run = store::GetRetroRun(*store_, run_id); !run) return Fail(run.error());
  auto pending = store::PendingRunSessions(*store_, run_id);
  if (!pending) return Fail(pending.error());

  // The sessions of each folder, in id order; folders in byte order.
  std::map<std::string, std::vector<std::string>> by_dir;
  // Sessions without a known folder gather under the empty path and form one entry of their own.
  for (const auto& id : *pending) by_dir[SessionDir(id)].push_back(id);
  const std::set<std::string> in_run(pending->begin(), pending->end());

  std::vector<FolderEntry> folders;
  for (const auto& [dir, ids] : by_dir) {
    FolderEntry f{.dir = dir, .sessions = ids.size(), .titles = {}};
    for (const auto& id : ids) {
      // Counts only usable titles: blank ones and unreadable sessions are passed over without
      // using up a place.
      if (f.titles.size() >= kTitlesPerFolder) break;
      auto s = store::GetSession(*store_, id);
      if (!s || IsBlank(s->Title)) continue;
      f.titles.emplace_back(CutRunes(s->Title, kTitleRunes));
    }
    folders.push_back(std::move(f));
  }
  std::vector<store::Project> projects;
  // A failed listing is not fatal: the prompts then just show no existing projects.
  if (auto list = store::ListProjects(*store_)) projects = std::move(*list);

  const size_t budget = distill::PromptBudgetBytes(*store_);
  auto plan = PlanClusterPrompts(projects, folders, budget);
  if (plan.left_out)
    Logf("retro: {} pastas não cabem no orçamento de {} bytes e ficam fora do agrupamento", plan.left_out, budget);
  Logf("retro: agrupando {} pastas em {} chamadas (orçamento de {} bytes)", folders.size() - plan.left_out,
       plan.prompts.size(), budget);

  // Every prompt must be answered before anything is stored.
  std::vector<ProposedCluster> proposals;
  for (const auto& prompt : plan.prompts) {
    if (stop.stop_requested()) return Fail(std::string(kCanceled), ErrorKind::Canceled);
    auto answer = ask_(stop, {.prompt = prompt});
    // Returning here skips the increment below, so a call that failed is not added to the run's
    // count.
    if (!answer) return Fail(Wrap("agrupamento falhou", answer.error()));
    (void)store::IncrRunLLMCalls(*store_, run_id, 1);
    auto parsed = ParseClusters(*answer);
    if (!parsed) return Fail(parsed.error());
    std::move(parsed->begin(), parsed->end(), std::back_inserter(proposals));
  }

  // A project the model names must exist; else the proposal is of a new one.
  // The sessions are those of the proposal's folders; only when none of its
  // folders is the run's, the run's sessions among the ids it lists.
  std::map<std::string, bool> exists;
  // Remembers each lookup, so a project named by several proposals is read once. Only NoRows means
  // it does not exist; another error ends the run of Propose.
  for (auto& p : proposals) {
    if (!p.existing_project_id.empty()) {
      auto known = exists.find(p.existing_project_id);
      if (known == exists.end()) {
        auto got = store::GetProject(*store_, p.existing_project_id);
        if (!got && !got.error().Is(ErrorKind::NoRows)) return Fail(got.error());
        known = exists.emplace(p.existing_project_id, got.has_value()).first;
      }
      if (!known->second) {
        Logf("retro: proposta de agrupamento cita um projeto inexistente; fica como projeto novo");
        // Has to happen before merging, where two different project ids would keep proposals of
        // the same name apart.
        p.existing_project_id.clear();
      }
    }
    std::vector<std::string> ids;
    // Paths must match exactly. If the run has /a with s1 and s2, a proposal with dirs /a and /x
    // gets s1 and s2, and its own session_ids are ignored.
    for (const auto& dir : p.dirs)
      if (auto f = by_dir.find(dir); f != by_dir.end()) ids.insert(ids.end(), f->second.begin(), f->second.end());
    if (ids.empty())
      for (const auto& id : p.session_ids)
        if (in_run.count(id)) ids.push_back(id);
    p.session_ids = std::move(ids);
  }
  // Also removes session ids repeated because a proposal listed a folder twice. With no pending
  // sessions there were no prompts, so this is empty and the run can still become clustered with
  // no clusters.
  auto merged = MergeProposals(proposals);

  auto stored = store_->Acquire().Transaction([&]() -> Status {
    for (const auto& m : merged) {
      store::RetroCluster rec;
      rec.RunID = run_id;
      rec.Name = m.name;
      rec.Description = m.description;
      // Left unset for a new project; ApproveCluster reads an unset value as "".
      if (!m.existing_project_id.empty()) rec.ExistingProjectID = m.existing_project_id;
      rec.Dirs = JsonList(m.dirs);
      rec.SessionIDs = JsonList(m.session_ids);
      if (auto c = store::CreateRetroCluster(*store_, std::move(rec)); !c) return Fail(c.error());
    }
    // A Pause or Cancel that came while the model answered stands: the
    // clusters are kept for later, the status stays as the user left it.
    auto now = store::GetRetroRun(*store_, run_id);
    // Failing here returns an error from the transaction body, after the clusters were created in
    // it.
    if (!now) return Fail(now.error());
    if (now->Status == "paused" || now->Status == "canceled") return Ok();
    return store::SetRetroRunStatus(*store_, run_id, "clustered");
  });
  if (!stored) return stored;
  if (bus_)
    bus_->Publish(bus::events::kRetroClusterProposed,
                  bus::events::RetroClusterProposed(run_id, static_cast<int64_t>(merged.size())));
  return Ok();
}

}  // namespace kelvra::retro
