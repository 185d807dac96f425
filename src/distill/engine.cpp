/*
 * Turns recorded sessions into stored suggestions. Sweep and AnalyzeBatchDepth both lead to
 * RunSessions, which plans sessions into batches that fit the prompt budget and passes them one by
 * one to RunBatch; that screens a batch, asks the model and filters and stores its candidates.
 * Sweep alone claims sweeping_, updates status_ and has events published. status_ is guarded by
 * status_mu_, so Status can be read during a sweep. A Run collects counts and ids along the way,
 * so a sweep that stops early can still report what it did.
 */
#include "distill/engine.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "core/log.h"
#include "distill/batches.h"
#include "distill/candidates.h"
#include "distill/daily_cap.h"
#include "distill/prompt.h"
#include "distill/screen.h"
#include "distill/similarity.h"
#include "knowledge/service.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::distill {

// One session as planned: where its transcript goes and how much of it fits.
struct Engine::Planned {
  std::string id;
  std::string project;
  // The session header is not included; it is added to the block size separately.
  size_t content_cap = 0;  // bytes of its rendered transcript the batch keeps at most
  // Taken while planning, so RunBatch can screen a batch without reading its transcripts again.
  ScreenTally tally;
};

// What a run gathered so far, kept when it stops half-way.
struct Engine::Run {
  distill::Result result;
  // In order of creation; Sweep reports the first kMaxListedSuggestions of them.
  std::vector<std::string> created_ids;
};

namespace {

constexpr int64_t kRecentSkillHours = 24;
constexpr std::string_view kSweepBusy = "varredura em andamento";
constexpr std::string_view kCanceled = "execução cancelada";

// The one non-empty project every session of the batch that has one shares;
// "" when none has one or two differ.
std::string BatchProject(const std::vector<std::string>& projects) {
  // Projects "a", "" and "a" give "a"; "a" and "b" give "".
  std::string shared;
  for (const auto& p : projects) {
    if (p.empty()) continue;
    if (!shared.empty() && shared != p) return "";
    shared = p;
  }
  return shared;
}

}  // namespace

Engine::Engine(store::Store* st, knowledge::Service* knowledge, headless::Ask ask, bus::Bus* bus)
    : store_(st), knowledge_(knowledge), ask_(std::move(ask)), bus_(bus) {}

void Engine::Publish(std::string_view type, Json payload) {
  // The bus is optional; without one, events are dropped.
  if (bus_) bus_->Publish(type, std::move(payload));
}

SweepStatus Engine::Status() const {
  // Returns a copy made under the lock, so the caller sees fields that belong together.
  std::lock_guard lk(status_mu_);
  return status_;
}

kelvra::Result<distill::Result> Engine::Sweep(std::stop_token stop) {
  bool idle = false;
  // The exchange succeeds only while the flag is false, so a second sweep is refused at once
  // instead of waiting.
  if (!sweeping_.compare_exchange_strong(idle, true)) return Fail(std::string(kSweepBusy), ErrorKind::Conflict);
  // Clears the flag however the function is left. It must come after the claim: a refused caller
  // would otherwise release the sweep that is running.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{sweeping_};
  {
    std::lock_guard lk(status_mu_);
    // Last is left alone here, so the previous outcome can still be read while this sweep runs.
    status_.Running = true;
    status_.Done = 0;
    status_.Total = 0;
    status_.StartedAt = NowMs();
  }

  Run run;
  kelvra::Status outcome = Ok();
  if (auto pending = store::PendingSweepSessions(*store_); !pending) {
    // No early return: the closing block below must still reset Running and record the error.
    outcome = Fail(pending.error());
  } else {
    std::vector<std::string> ids;
    std::map<std::string, std::string> projects;
    for (const auto& s : *pending) {
      ids.push_back(s.ID);
      projects[s.ID] = s.ProjectID;
    }
    outcome = RunSessions(stop, ids, projects, AnalyzeOpts{}, true, run);
  }

  {
    std::lock_guard lk(status_mu_);
    status_.Running = false;
    FinishedSweep last;
    last.FinishedAt = NowMs();
    // Filled in on failure too, with the counts reached before the sweep stopped.
    last.Counts = run.result;
    last.Error = outcome ? "" : outcome.error().Text();
    size_t listed = std::min(run.created_ids.size(), kMaxListedSuggestions);
    last.SuggestionIDs.assign(run.created_ids.begin(), run.created_ids.begin() + static_cast<ptrdiff_t>(listed));
    status_.Last = std::move(last);
  }
  if (!outcome) return Fail(outcome.error());
  return run.result;
}

kelvra::Result<distill::Result> Engine::AnalyzeBatchDepth(std::stop_token stop, const std::string& project_id,
                                                          const std::vector<std::string>& session_ids,
                                                          const AnalyzeOpts& opts) {
  std::map<std::string, std::string> projects;
  // An empty project_id makes RunSessions fall back to each session's own project.
  for (const auto& id : session_ids) projects[id] = project_id;
  Run run;
  // This path neither claims sweeping_ nor touches status_, so a running sweep does not block it.
  // On failure the caller gets the error without the counts.
  if (auto st = RunSessions(stop, session_ids, projects, opts, false, run); !st) return Fail(st.error());
  return run.result;
}

kelvra::Status Engine::RunSessions(std::stop_token stop, const std::vector<std::string>& ids,
                                   const std::map<std::string, std::string>& projects, const AnalyzeOpts& opts,
                                   bool tracked, Run& run) {
  distill::Result& r = run.result;
  // Only a sweep is announced: the batches of a retrospective run have
  // events of their own, and the learning page must not show them as a sweep.
  auto announce = [&](std::string_view type, Json payload) {
    if (tracked) Publish(type, std::move(payload));
  };
  announce(bus::events::kSweepStarted, bus::events::SweepStarted(static_cast<int64_t>(ids.size())));
  // Failures after the start event return through here, so listeners also get a finish event.
  auto finish_failed = [&](const Error& e) -> kelvra::Status {
    Logf("distill: varredura interrompida: {}", e.Text());
    announce(bus::events::kSweepFinished, bus::events::SweepFailed(e.Text()));
    return Fail(e);
  };

  // Plan: every session's share of a prompt, then consecutive batches that
  // fit. Only sizes and screening counts are kept; each batch reads its
  // transcripts again when it runs.
  const size_t budget = PromptBudgetBytes(*store_);
  const size_t room = TranscriptRoom(budget);
  std::vector<Planned> planned;
  std::vector<size_t> blocks;
  for (const auto& id : ids) {
    if (stop.stop_requested()) return finish_failed(Error(std::string(kCanceled), ErrorKind::Canceled));
    auto sess = store::GetSession(*store_, id);
    if (!sess) {
      // A session that cannot be loaded is skipped, so `planned` can be shorter than `ids` and
      // their indexes need not match.
      Logf("distill: sessão {} não encontrada: {}", id, sess.error().Text());
      continue;
    }
    Planned p;
    p.id = id;
    auto given = projects.find(id);
    p.project = given != projects.end() && !given->second.empty() ? given->second : sess->ProjectID;
    auto events = store::ListTranscriptEvents(*store_, id);
    std::vector<store::TranscriptEvent> none;
    // Unreadable events count as none: the session stays in the plan with its header and no
    // content.
    const auto& evs = events ? *events : none;
    p.tally.Add(evs);
    size_t header = SessionHeader(p.id, p.project).size();
    size_t content = CutTranscript(RenderTranscript(evs)).size();
    // With a room of 1000, a header of 100 and 5000 bytes of content the cap is 900, and the block
    // fills the room exactly. The comparison keeps the unsigned subtraction from wrapping when the
    // header alone is too big.
    p.content_cap = std::min(content, room > header ? room - header : 0);
    // `blocks` and `planned` grow together, so the indexes SplitBatches returns fit both.
    blocks.push_back(header + p.content_cap);
    planned.push_back(std::move(p));
  }
  auto groups = SplitBatches(blocks, room);
  if (tracked) {
    std::lock_guard lk(status_mu_);
    status_.Total = static_cast<int64_t>(groups.size());
  }
  if (!groups.empty())
    Logf("distill: {} sessões em {} lotes (orçamento de {} bytes)", planned.size(), groups.size(), budget);

  for (size_t b = 0; b < groups.size(); ++b) {
    if (stop.stop_requested()) return finish_failed(Error(std::string(kCanceled), ErrorKind::Canceled));
    std::vector<const Planned*> batch;
    // These pointers lead into `planned`, which must not grow or move from here on.
    for (size_t i : groups[b]) batch.push_back(&planned[i]);
    // A failure ends the run, but earlier batches keep the suggestions they stored and their
    // sessions stay finalised.
    if (auto st = RunBatch(stop, batch, opts, budget, run); !st) return finish_failed(st.error());
    if (tracked) {
      std::lock_guard lk(status_mu_);
      status_.Done = static_cast<int64_t>(b + 1);
    }
    announce(bus::events::kSweepProgress,
             bus::events::SweepProgress(static_cast<int64_t>(b + 1), static_cast<int64_t>(groups.size())));
  }

  // Reached after the last batch, also when there was none, but not after a failure or a
  // cancellation.
  r.Proactive += RunHealth();
  Logf("distill: concluído: {} sessões, {} criadas, {} duplicadas, {} descartadas, {} triadas", r.Sessions, r.Created,
       r.Duplicates, r.Dropped, r.ScreenedOut);
  announce(bus::events::kSweepFinished, bus::events::SweepFinished(r.Created, r.Duplicates, r.Dropped, r.Sessions,
                                                                   r.ScreenedOut, r.Proactive, r.AutoApplied));
  return Ok();
}

kelvra::Status Engine::RunBatch(std::stop_token stop, const std::vector<const Planned*>& batch, const AnalyzeOpts& opts,
                                size_t budget, Run& run) {
  distill::Result& r = run.result;
  const auto n = static_cast<int64_t>(batch.size());
  // Counted up front, so a batch that fails later is still included in Sessions.
  r.Sessions += n;

  ScreenTally tally;
  for (const auto* p : batch) tally += p->tally;
  // The batch is judged as a whole by its summed tallies, before skills, suggestions or
  // transcripts are read.
  if (!WorthDistilling(tally.Signal())) {
    Logf("distill: lote de {} sessões sem nada a aprender: dispensado", n);
    r.ScreenedOut += n;
    // Screened sessions are marked as well, as there is nothing left to do for them.
    Finalise(batch);
    return Ok();
  }

  // What is known already, of the batch's projects only.
  std::vector<std::string> session_projects;
  // The set lists each project's skills once, while session_projects keeps one entry per session,
  // empty ones included, for BatchProject.
  std::set<std::string> projects;
  for (const auto* p : batch) {
    session_projects.push_back(p->project);
    if (!p->project.empty()) projects.insert(p->project);
  }
  std::vector<store::Skill> skills;
  for (const auto& pid : projects)
    if (auto list = store::ListSkills(*store_, pid)) skills.insert(skills.end(), list->begin(), list->end());
  // Newest first across all projects; skills with equal times keep the order they were listed in.
  std::stable_sort(skills.begin(), skills.end(),
                   [](const store::Skill& a, const store::Skill& b) { return a.UpdatedAt > b.UpdatedAt; });
  std::vector<store::Suggestion> pending;
  store::SuggestionFilter filter;
  filter.status = "pending";
  filter.limit = -1;  // every one: titles are compared against all of them
  // Suggestions without a project are kept for every batch. If the list cannot be read, the batch
  // goes on with none to compare against.
  if (auto list = store::ListSuggestions(*store_, filter))
    for (auto& sg : *list)
      if (sg.ProjectID.empty() || projects.count(sg.ProjectID)) pending.push_back(std::move(sg));

  std::string transcripts;
  for (const auto* p : batch) {
    auto events = store::ListTranscriptEvents(*store_, p->id);
    std::string text = events ? CutTranscript(RenderTranscript(*events)) : std::string();
    transcripts += SessionHeader(p->id, p->project);
    // The transcript was read anew and the session may have grown since planning, so the planned
    // cap is applied again.
    transcripts += FitTranscript(text, p->content_cap);
  }
  std::string prompt = BuildPrompt(BuildListing(skills, pending, ListingShare(budget)), transcripts);

  // Asked once per batch that reaches the model, not for screened ones; a refusal ends the run
  // before the call is made or counted.
  if (opts.BeforeCall)
    if (auto allowed = opts.BeforeCall(); !allowed) return Fail(allowed.error());
  llm_calls_.fetch_add(1);
  Logf("distill: lote de {} sessões, prompt de {} bytes", n, prompt.size());
  auto answer = ask_(stop, headless::Question{.prompt = prompt, .adapter_id = opts.Adapter, .model = opts.Model});
  // Returns before Finalise, so the sessions of this batch are not marked as analysed.
  if (!answer) return Fail(answer.error());

  auto parsed = ParseCandidates(*answer);
  r.Dropped += parsed.dropped;
  const std::string batch_project = BatchProject(session_projects);
  std::vector<store::Skill> recent;
  // If this fails the list stays empty, and new skills simply keep their type.
  if (auto list = store::RecentlyUpdatedSkills(*store_, kRecentSkillHours)) recent = std::move(*list);

  for (auto& c : parsed.candidates) {
    // Only memories inherit the project, and where the sessions disagree it stays empty.
    if (c.Type == "add_memory" && c.ProjectID.empty()) c.ProjectID = batch_project;
    if (opts.SuppressSkills && c.Type.starts_with("skill.")) {
      // Dropped thus adds these to the candidates ParseCandidates found invalid.
      ++r.Dropped;
      continue;
    }
    // A "new" skill like one changed in the last day is a variant of it.
    if (c.Type == "skill.learned") {
      for (const auto& k : recent) {
        // The first skill with a similar name wins. It replaces whatever skill_id the model gave
        // and joins the parents unless already among them.
        if (!IsDuplicate(k.Name, c.Name)) continue;
        c.Type = "skill.variant";
        c.SkillID = k.ID;
        if (std::find(c.ParentSkillIDs.begin(), c.ParentSkillIDs.end(), k.ID) == c.ParentSkillIDs.end())
          c.ParentSkillIDs.push_back(k.ID);
        break;
      }
    }
    // The model may name a skill that does not exist. A correction has nothing to correct then and
    // is dropped; another type loses the link and its parents and goes on.
    if (!c.SkillID.empty() && !store::GetSkill(*store_, c.SkillID)) {
      if (c.Type == "skill.correction") {
        ++r.Dropped;
        continue;
      }
      c.SkillID.clear();
      c.ParentSkillIDs.clear();
    }
    bool duplicate = std::any_of(pending.begin(), pending.end(),
                                 [&](const store::Suggestion& sg) { return IsDuplicate(c.Title, sg.Title); });
    if (duplicate) {
      ++r.Duplicates;
      continue;
    }

    store::Suggestion rec;
    rec.ProjectID = c.ProjectID;
    if (!c.SkillID.empty()) rec.SkillID = c.SkillID;
    rec.Type = c.Type;
    rec.Title = c.Title;
    rec.Payload = CandidatePayload(c);
    rec.Evidence = c.Evidence;
    rec.Origin = opts.Origin;
    auto created = knowledge_->suggestions().Create(std::move(rec));
    if (!created) {
      // One failed insert does not stop the others, and it adds to none of the counts.
      Logf("distill: falha ao inserir sugestão: {}", created.error().Text());
      continue;
    }
    ++r.Created;
    run.created_ids.push_back(created->ID);
    if (auto_ && !created->ID.empty()) {
      // The setting is asked for anew for each suggestion, with the same default as
      // kDefaultDailyCap.
      int64_t cap = ParseDailyCap(store_->GetSetting("auto_daily_cap", "3"));
      // An error from the applier is passed over: the suggestion stays stored and counted as
      // created, but not as applied.
      if (auto applied = auto_->MaybeAutoApply(created->ID, cap); applied && *applied) ++r.AutoApplied;
    }
  }
  Finalise(batch);
  return Ok();
}

// Closes a batch that was screened out or answered: marks its sessions as analysed and gives up
// their open skill usages. Errors are ignored on purpose of the (void) casts, so the run's outcome
// does not depend on them.
void Engine::Finalise(const std::vector<const Planned*>& batch) {
  std::vector<std::string> ids;
  for (const auto* p : batch) {
    (void)store::MarkSessionAnalyzed(*store_, p->id);
    ids.push_back(p->id);
  }
  if (!ids.empty()) (void)store::AbandonOpenUsages(*store_, ids);
}

// The health check is optional and counts 0 when none is set.
int64_t Engine::RunHealth() { return health_ ? health_->RunHealth() : 0; }

}  // namespace kelvra::distill
