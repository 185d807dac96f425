// Full-text search over the whole history, memory and skills.
#include "httpapi/outgoing_masker.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "search/search.h"

namespace kelvra::httpapi {
namespace {

constexpr int64_t kMaxSearchPage = 100;

// Reads an optional time bound (ms) into `out`.
std::optional<std::string> TimeQueryProblem(std::string_view key, const std::string& value,
                                            std::optional<int64_t>& out) {
  if (value.empty()) return std::nullopt;
  int64_t ms = 0;
  if (auto bad = IntQueryProblem(key, value, 0, INT64_MAX / 2, ms)) return bad;
  out = ms;
  return std::nullopt;
}

void HandleSearch(const Deps& d, Request& req, ResponseWriter& w) {
  search::Request r;
  r.q = req.Query("q");
  r.kind = req.Query("kind");
  r.adapter = req.Query("adapter");
  r.project_id = req.Query("project_id");
  if (auto bad = LengthProblem("q", r.q)) return WriteErr(w, 400, *bad);
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxSearchPage, r.limit))
    return WriteErr(w, 400, *bad);
  if (auto bad = IntQueryProblem("offset", req.Query("offset"), 0, search::kMaxDepth, r.offset))
    return WriteErr(w, 400, *bad);
  if (auto bad = TimeQueryProblem("from", req.Query("from"), r.from)) return WriteErr(w, 400, *bad);
  if (auto bad = TimeQueryProblem("to", req.Query("to"), r.to)) return WriteErr(w, 400, *bad);
  r.masker = &OutgoingMasker(d);
  auto page = search::Search(*d.store, r);
  if (!page) return WriteError(w, page.error());
  WriteJSON(w, 200, search::ToJson(*page));
}

// How far the transcripts' index is (it is built behind the import).
void HandleSearchIndex(const Deps& d, Request&, ResponseWriter& w) {
  WriteJSON(w, 200, search::ToJson(search::CurrentIndex(*d.store, false)));
}

}  // namespace

void RegisterSearchRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/search", Bind(d, HandleSearch));
  r.Handle("GET /api/search/index", Bind(d, HandleSearchIndex));
}

}  // namespace kelvra::httpapi
