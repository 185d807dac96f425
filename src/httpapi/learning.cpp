// Learning from history: the whole history of sessions, transcripts, the
// import passes and the sweeps that distil pending sessions.
#include "distill/engine.h"
#include "httpapi/outgoing_masker.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "importer/passes.h"
#include "store/record_json.h"
#include "store/sessions.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kSessionNotFound = "sessão não encontrada";
// Upper bounds for the limit parameter of the two paged routes, handed to IntQueryProblem along
// with the lower bound of 1.
constexpr int64_t kMaxHistoryPage = 200;
constexpr int64_t kMaxTranscriptPage = 1000;

// Answers one page of the session history. The filter is filled straight from the query, and the
// parameters are checked before the store is asked, so a bad one gets 400 without a query being
// run. An empty mode skips the mode check.
void HandleHistory(const Deps& d, Request& req, ResponseWriter& w) {
  store::HistoryFilter f;
  f.Adapter = req.Query("adapter");
  f.ProjectID = req.Query("project_id");
  f.Mode = req.Query("mode");
  f.TitleQuery = req.Query("q");
  if (!f.Mode.empty() && f.Mode != "wrapper" && f.Mode != "observed")
    return WriteErr(w, 400, "mode deve ser wrapper ou observed");
  if (auto bad = LengthProblem("q", f.TitleQuery)) return WriteErr(w, 400, *bad);
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxHistoryPage, f.Limit))
    return WriteErr(w, 400, *bad);
  // Half the int64 range keeps offset + limit from overflowing.
  if (auto bad = IntQueryProblem("offset", req.Query("offset"), 0, INT64_MAX / 2, f.Offset))
    return WriteErr(w, 400, *bad);
  auto page = store::ListHistory(*d.store, f);
  if (!page) return WriteError(w, page.error());
  Json list = Json::array();
  for (const auto& e : page->Sessions) {
    Json j = store::ToJson(e.session);
    // The count comes with the history entry, not with the session record, so it is added to the
    // record's JSON here.
    j["event_count"] = e.EventCount;
    list.push_back(std::move(j));
  }
  MaskStrings(OutgoingMasker(d), list);  // titles come from the user's first words
  WriteJSON(w, 200, Json{{"total", page->Total}, {"sessions", std::move(list)}});
}

// A launched session's transcript is the one its CLI stored, imported as a
// copy named after our id; the session's own events are shown until then.
void HandleTranscript(const Deps& d, Request& req, ResponseWriter& w) {
  auto sess = store::GetSession(*d.store, req.PathValue("id"));
  if (!sess) return NotFoundOr500(w, sess.error(), kSessionNotFound);
  // seq 0 stands for "not asked for"; the range checked below starts at 1, so it cannot clash with
  // a requested event.
  int64_t limit = 200, offset = 0, seq = 0;
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxTranscriptPage, limit))
    return WriteErr(w, 400, *bad);
  if (auto bad = IntQueryProblem("offset", req.Query("offset"), 0, INT64_MAX / 2, offset))
    return WriteErr(w, 400, *bad);
  if (auto bad = IntQueryProblem("seq", req.Query("seq"), 1, INT64_MAX / 2, seq)) return WriteErr(w, 400, *bad);
  std::string shown = sess->ID;
  bool pruned = sess->TranscriptPruned;
  // An observed copy is looked up for wrapper sessions alone. An empty id means there is none yet,
  // and the session's own id and pruned flag stay in use.
  if (sess->Mode == "wrapper") {
    auto copy = store::ObservedCopyOf(*d.store, sess->ID);
    if (!copy) return WriteError(w, copy.error());
    if (!copy->empty()) {
      // The copy's record is loaded because the pruned flag must describe the transcript that is
      // shown, not the session that was asked for.
      auto c = store::GetSession(*d.store, *copy);
      if (!c) return WriteError(w, c.error());
      shown = c->ID;
      pruned = c->TranscriptPruned;
    }
  }
  // A seq takes precedence over an offset sent in the same query.
  if (seq > 0) {
    auto before = store::TranscriptOffsetOf(*d.store, shown, seq);
    if (!before) return WriteError(w, before.error());
    // Integer division rounds down to a page start: with limit 200 and an event at offset 450, 450
    // / 200 * 200 = 400, so the page runs from 400 to 599. The limit check above rules out a
    // division by zero.
    offset = *before / limit * limit;  // the page that holds the event
  }
  // Counts the whole transcript, not the page, so the client can tell how many pages there are.
  auto total = store::CountTranscriptEvents(*d.store, shown);
  if (!total) return WriteError(w, total.error());
  auto events = store::ListTranscriptPage(*d.store, shown, offset, limit);
  if (!events) return WriteError(w, events.error());
  Json list = Json::array();
  for (const auto& e : *events) list.push_back(store::ToJson(e));
  // Stored as imported; a vault value quoted in it is hidden on the way out.
  MaskStrings(OutgoingMasker(d), list);
  // session_id and offset are the values really used, which may be the copy's id and the rounded
  // page start; a client that pages on should continue from these.
  WriteJSON(w, 200,
            Json{{"session_id", shown}, {"offset", offset}, {"total", *total}, {"pruned", pruned}, {"events", list}});
}

// Reports the state of imports and sweeps, and works without either service: import then reads as
// not running with a null last pass, and sweep is null. Only a failed count of pending sessions
// turns the answer into an error.
void HandleLearning(const Deps& d, Request&, ResponseWriter& w) {
  Json import = Json{{"running", false}, {"last", nullptr}};
  if (d.imports) {
    import["running"] = d.imports->Running();
    if (auto last = d.imports->Last()) import["last"] = importer::ToJson(*last);
  }
  auto pending = store::CountPendingSweepSessions(*d.store);
  if (!pending) return WriteError(w, pending.error());
  Json sweep = d.distill ? distill::ToJson(d.distill->Status()) : Json(nullptr);
  WriteJSON(w, 200, Json{{"import", import}, {"pending", *pending}, {"sweep", sweep}});
}

// Answers 202 because the pass is only requested here; its outcome is not part of this answer and
// is read through HandleLearning.
void HandleImport(const Deps& d, Request&, ResponseWriter& w) {
  if (!d.imports) return WriteErr(w, 503, "importação indisponível");
  d.imports->Request();
  WriteJSON(w, 202, Json{{"scheduled", true}});
}

// Runs on the request's thread: a client that leaves cancels the model run.
void HandleSweep(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.distill) return WriteErr(w, 503, "varredura indisponível");
  auto r = d.distill->Sweep(req.StopToken());
  if (!r) {
    // A conflict gets its own status so that a client can tell it from a sweep that ran and
    // failed.
    if (r.error().Is(ErrorKind::Conflict)) return WriteErr(w, 409, r.error().Text());
    return WriteErr(w, 500, r.error().Text());
  }
  WriteJSON(w, 200, distill::ToJson(*r));
}

}  // namespace

void RegisterLearningRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/history", Bind(d, HandleHistory));
  r.Handle("GET /api/sessions/{id}/transcript", Bind(d, HandleTranscript));
  r.Handle("GET /api/learning", Bind(d, HandleLearning));
  r.Handle("POST /api/import", Bind(d, HandleImport));
  r.Handle("POST /api/sweep", Bind(d, HandleSweep));
}

}  // namespace kelvra::httpapi
