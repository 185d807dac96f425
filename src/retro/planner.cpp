/*
 * Plans a run in a fixed order: look for an open run with the same encoded scope, import the CLIs
 * in scope, create the run if none was open, then add the sessions. Importing comes first because
 * AddSessions only takes sessions that the store already has an id for. Pruned transcripts are
 * read back from their source on the way, and PlanResult collects how many came back and which
 * could not.
 */
#include "retro/planner.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <utility>

#include "adapter/adapter.h"
#include "core/log.h"
#include "importer/importer.h"
#include "importer/passes.h"
#include "retro/inventory.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::retro {
namespace {

Json ListOrNull(const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  Json out = Json::array();
  for (const auto& s : *v) out.push_back(s);
  return out;
}

// A list member: absent or null stays "not given", an array (even empty) is given.
Status ReadList(const Json& body, std::string_view key, std::optional<std::vector<std::string>>& out) {
  std::vector<std::string> v;
  if (auto st = ReadMember(body, key, v); !st) return st;
  // v would be empty both for a missing member and for [], so the body itself is asked whether an
  // array was there.
  auto it = body.find(std::string(key));
  if (it != body.end() && it->is_array()) out = std::move(v);
  return Ok();
}

// Every other status counts as open, so FindOpenRun can also return a run that is past "scoped".
bool Closed(const store::RetroRun& r) { return r.Status == "done" || r.Status == "canceled"; }

// Stores again, through the adapter that discovered it, the transcript of a
// session that retention pruned; the events pass one by one from the source
// to the store. False when the source can no longer be read (or holds
// nothing), and then nothing changes.
Result<bool> RestoreTranscript(store::Store& st, const adapter::Adapter& a, const adapter::SessionRef& ref,
                               const std::string& session_id) {
  // Tells a source that cannot be read from a store that failed: both make
  // RestorePrunedTranscript's callback return an error, but only the second is an error for the
  // caller.
  bool unreadable = false;
  auto restored =
      store::RestorePrunedTranscript(st, session_id, [&](const store::TranscriptAdd& add) -> Result<int64_t> {
        int64_t count = 0;
        Status wrote = Ok();
        auto take = [&](adapter::TranscriptEvent&& e) {
          ++count;
          wrote = add(importer::ToStoreEvent(std::move(e)));
          // False after a failed write, so the reader is told to take no further events.
          return static_cast<bool>(wrote);
        };
        Status read = adapter::ForEachEvent(a, ref, take);
        // The write error is looked at before the read result, so a store failure is reported as
        // such and not taken for an unreadable source.
        if (!wrote) return Fail(wrote.error());
        if (!read || count == 0) {
          unreadable = true;
          return Fail(read ? Error("transcrição vazia") : read.error());
        }
        return count;
      });
  // Tested ahead of restored, because the callback's own failure would otherwise come out as an
  // error and end the whole planning over one lost transcript.
  if (unreadable) return false;
  if (!restored) return Fail(restored.error());
  return true;
}

}  // namespace

std::string EncodeScope(const Scope& scope) {
  // FindOpenRun compares this text with the stored one, so a change to the members or their form
  // would leave runs stored earlier without a match.
  Json j = Json::object();
  j["clis"] = ListOrNull(scope.CLIs);
  j["dirs"] = ListOrNull(scope.Dirs);
  j["window_days"] = scope.WindowDays;
  j["adapter"] = scope.Adapter;
  j["model"] = scope.Model;
  return EncodeCompact(j);
}

Result<Scope> ScopeFromJson(const Json& body) {
  Scope sc;
  // A null body is a valid choice: the default scope, with every CLI, every folder and all
  // history. Any other body has to be an object.
  if (body.is_null()) return sc;
  if (auto st = RequireObject(body); !st) return Fail(st.error());
  if (auto st = ReadList(body, "clis", sc.CLIs); !st) return Fail(st.error());
  if (auto st = ReadList(body, "dirs", sc.Dirs); !st) return Fail(st.error());
  if (auto st = ReadMember(body, "window_days", sc.WindowDays); !st) return Fail(st.error());
  if (auto st = ReadMember(body, "adapter", sc.Adapter); !st) return Fail(st.error());
  if (auto st = ReadMember(body, "model", sc.Model); !st) return Fail(st.error());
  return sc;
}

Planner::Planner(store::Store* st, importer::Passes* passes, const std::vector<const adapter::Adapter*>& observers)
    : store_(st), passes_(passes) {
  for (const adapter::Adapter* a : observers) {
    std::string id = a->ID();
    // An id keeps its first place in the order while the adapter behind it may change: observers
    // a, b, a give the order a, b, with a served by the third.
    if (!by_id_.count(id)) order_.push_back(id);
    by_id_[id] = a;  // a later observer with the same id replaces the earlier one
  }
}

std::optional<store::RetroRun> Planner::FindOpenRun(const Scope& scope) const {
  const std::string text = EncodeScope(scope);
  auto runs = store::ListRetroRuns(*store_);
  if (!runs) return std::nullopt;  // a failed read finds nothing
  for (auto& r : *runs)
    if (!Closed(r) && r.Scope == text) return std::move(r);
  return std::nullopt;
}

std::vector<const adapter::Adapter*> Planner::InScope(const Scope& scope) const {
  std::vector<const adapter::Adapter*> out;
  // No CLI list and an empty one both select every observer, in the order they were first seen.
  if (!scope.CLIs || scope.CLIs->empty()) {
    for (const auto& id : order_) out.push_back(by_id_.at(id));
    return out;
  }
  std::set<std::string> seen;
  // The order of the request is kept and repeats are dropped: ["b", "a", "b"] gives b, a. A list
  // of unknown ids only gives no adapters, so Plan imports nothing and the run gets no sessions.
  for (const auto& id : *scope.CLIs) {
    auto it = by_id_.find(id);
    if (it == by_id_.end() || !seen.insert(id).second) continue;  // no such observer: nothing to add
    out.push_back(it->second);
  }
  return out;
}

Result<PlanResult> Planner::Plan(const Scope& scope, std::stop_token stop) const {
  PlanResult out;
  std::optional<store::RetroRun> open = FindOpenRun(scope);
  // Past "scoped" the run's sessions are already being worked on or about to be, so nothing is
  // imported or added.
  if (open && open->Status != "scoped") {
    out.Run = std::move(*open);
    return out;
  }

  const auto clis = InScope(scope);
  if (!clis.empty() && passes_) {
    std::vector<std::string> ids;
    for (const auto* a : clis) ids.push_back(a->ID());
    auto rep = passes_->RunNow(ids, stop);
    for (const auto& [id, r] : rep.ByAdapter)
      if (!r.Error.empty()) return Fail(Wrap(fmt::format("importação do {} falhou", id), Error(r.Error)));
    // Checked before the run is created, so a planning canceled during the import leaves no new
    // run behind.
    if (stop.stop_requested()) return Fail(Error("planejamento interrompido", ErrorKind::Canceled));
  }

  if (open) {
    out.Run = std::move(*open);
  } else {
    store::RetroRun rec;
    rec.Status = "scoped";
    rec.Depth = "completa";
    rec.Scope = EncodeScope(scope);
    auto made = store::CreateRetroRun(*store_, rec);
    if (!made) return Fail(made.error());
    out.Run = std::move(*made);
  }
  if (auto st = AddSessions(out, scope, clis); !st) return Fail(st.error());
  return out;
}

Status Planner::AddSessions(PlanResult& out, const Scope& scope,
                            const std::vector<const adapter::Adapter*>& clis) const {
  const int64_t since = WindowStartMs(scope.WindowDays);
  // Stays empty when no folders were given or the list was empty, and an empty set lets every
  // folder through.
  std::set<std::string> dirs;
  if (scope.Dirs) dirs.insert(scope.Dirs->begin(), scope.Dirs->end());
  for (const adapter::Adapter* a : clis) {
    const std::string id = a->ID();
    auto found = a->DiscoverSessions(since);
    if (!found) return Fail(found.error());
    for (const auto& s : *found) {
      // With "/p" chosen, a session that ran in "/p/sub" is left out.
      if (!dirs.empty() && !dirs.count(s.Dir)) continue;  // exact folders only
      auto sid = store::SessionIDByExternalRef(*store_, s.ExternalRef);
      if (!sid) return Fail(sid.error());
      if (sid->empty()) continue;  // never imported (our own headless runs)
      auto held = store::GetSession(*store_, *sid);
      if (!held) return Fail(held.error());
      // The transcript is put back before the session joins the run, so this pass adds no session
      // whose text is still missing.
      if (held->TranscriptPruned) {
        // The session's own adapter name goes into the reference; the observer's id fills in when
        // it has none.
        adapter::SessionRef ref{s.Adapter.empty() ? id : s.Adapter, s.ExternalRef, s.Path};
        auto back = RestoreTranscript(*store_, *a, ref, *sid);
        if (!back) return Fail(back.error());
        if (!*back) {
          // Analysed now it would be analysed empty: left out and shown to the user.
          Logf("retro: transcrição podada de {} não pôde ser lida de novo", *sid);
          out.Unreadable.push_back(*sid);
          continue;
        }
        ++out.Restored;
      }
      if (auto st = store::AddRunSession(*store_, out.Run.ID, *sid, ""); !st) return st;
    }
  }
  return Ok();
}

}  // namespace kelvra::retro
