/*
 * Adds up the counts of distillation runs and turns them, and the state of a sweep, into JSON. A
 * new counter has to be added both to the sum and to the JSON form, or it is lost in one of them.
 */
#include "distill/result.h"

namespace kelvra::distill {

Result& Result::operator+=(const Result& o) {
  Sessions += o.Sessions;
  Created += o.Created;
  Duplicates += o.Duplicates;
  Dropped += o.Dropped;
  ScreenedOut += o.ScreenedOut;
  Proactive += o.Proactive;
  AutoApplied += o.AutoApplied;
  return *this;
}

Json ToJson(const Result& r) {
  return Json{{"sessions", r.Sessions},       {"created", r.Created},          {"duplicates", r.Duplicates},
              {"dropped", r.Dropped},         {"screened_out", r.ScreenedOut}, {"proactive", r.Proactive},
              {"auto_applied", r.AutoApplied}};
}

Json ToJson(const SweepStatus& s) {
  Json out{{"running", s.Running}, {"done", s.Done}, {"total", s.Total}};
  out["started_at"] = s.StartedAt ? Json(*s.StartedAt) : Json(nullptr);
  if (!s.Last) {
    // Before there is a last run the key is still present, as null.
    out["last"] = nullptr;
    return out;
  }
  // Starts as an array, so a run without suggestions gives [] and not null.
  Json ids = Json::array();
  for (const auto& id : s.Last->SuggestionIDs) ids.push_back(id);
  out["last"] = Json{{"finished_at", s.Last->FinishedAt},
                     {"result", ToJson(s.Last->Counts)},
                     {"error", s.Last->Error},
                     {"suggestion_ids", std::move(ids)}};
  return out;
}

}  // namespace kelvra::distill
