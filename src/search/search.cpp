/*
 * Turns a request into one page of ranked hits. The kind picks the sources, and the typed text
 * becomes terms whose match expression is run on each of them. The rows found are merged and
 * sorted, and just the requested slice has its text read, masked, marked and cut to a snippet, in
 * that order. The ToJson functions shape the result for callers.
 */
#include "search/search.h"

#include <algorithm>

#include "core/text.h"
#include "search/highlight.h"
#include "search/query.h"
#include "search/snippet.h"
#include "secretscan/patterns.h"
#include "store/search.h"
#include "store/search_indexer.h"
#include "store/store.h"

namespace kelvra::search {
namespace {

using store::SearchRow;
using store::SearchSource;

// An empty kind means all four sources, while an unknown one is an Invalid error rather than an
// empty result. Transcript covers titles too, so a session can be found by its title alone.
Result<std::vector<SearchSource>> SourcesOf(const std::string& kind) {
  if (kind.empty())
    return std::vector{SearchSource::Events, SearchSource::Titles, SearchSource::Memory, SearchSource::Skills};
  if (kind == kKindTranscript) return std::vector{SearchSource::Events, SearchSource::Titles};
  if (kind == kKindMemory) return std::vector{SearchSource::Memory};
  if (kind == kKindSkill) return std::vector{SearchSource::Skills};
  return Fail(Error("kind inválido: use transcript, memory ou skill", ErrorKind::Invalid));
}

// Reverses SourcesOf for a hit: events and titles both fall to the default and are reported as
// transcript.
const char* KindOf(SearchSource src) {
  switch (src) {
    case SearchSource::Memory:
      return kKindMemory;
    case SearchSource::Skills:
      return kKindSkill;
    default:
      return kKindTranscript;
  }
}

}  // namespace

IndexState StateOf(const store::SearchIndexProgress& p) {
  return IndexState{p.indexed, p.pending, p.percent(), p.done()};
}

IndexState CurrentIndex(const store::Store& s, bool catch_up) { return StateOf(store::SyncSearchIndex(s, catch_up)); }

Json ToJson(const IndexState& st) {
  Json o = Json::object();
  o["indexed"] = st.indexed;
  o["pending"] = st.pending;
  o["percent"] = st.percent;
  o["done"] = st.done;
  return o;
}

Result<Page> Search(const store::Store& s, const Request& r) {
  if (IsBlank(r.q)) return Fail(Error("informe o que buscar", ErrorKind::Invalid));
  auto sources = SourcesOf(r.kind);
  if (!sources) return Fail(sources.error());
  // The sum is what counts: offset 9980 with limit 20 passes, 9981 with 20 is refused.
  if (r.offset + r.limit > kMaxDepth)
    return Fail(Error("a busca mostra no máximo os 10000 primeiros resultados", ErrorKind::Invalid));
  if (r.from && r.to && *r.from >= *r.to)
    return Fail(Error("período inválido: o início deve vir antes do fim", ErrorKind::Invalid));

  auto terms = ParseQuery(r.q);
  Page page;
  if (terms.empty()) return page;  // only punctuation: nothing can match
  store::SearchFilter f{
      MatchExpression(terms), IncludedPhrases(terms), kMaxDepth, r.adapter, r.project_id, r.from, r.to};
  if (f.match.empty())
    return Fail(Error("a busca precisa de ao menos uma palavra que não seja excluída", ErrorKind::Invalid));

  // Done before ranking, so that events written just now can match. A search of memory or skills
  // alone skips it and keeps the default index state, 100 percent and done.
  if (std::find(sources->begin(), sources->end(), SearchSource::Events) != sources->end())
    page.index = CurrentIndex(s, true);
  std::vector<SearchRow> rows;
  for (SearchSource src : *sources) {
    // One source may fill the whole page, so each is asked for its rows up to the page's end:
    // offset 40 and limit 20 ask for 60 from each. The first 40 can be skipped only after the
    // merge.
    auto ranked = store::RankSearch(s, src, f, r.offset + r.limit);
    if (!ranked) return Fail(Wrap("falha na busca", ranked.error()));
    page.total += ranked->total;
    page.more = page.more || ranked->more;
    rows.insert(rows.end(), std::make_move_iterator(ranked->rows.begin()), std::make_move_iterator(ranked->rows.end()));
  }
  std::sort(rows.begin(), rows.end(), store::BetterSearchRow);
  // Both ends are clamped to the rows found: 45 rows with offset 40 and limit 20 give 40 to 45,
  // and an offset past the end gives no hits.
  const size_t first = std::min(rows.size(), static_cast<size_t>(r.offset));
  const size_t last = std::min(rows.size(), first + static_cast<size_t>(r.limit));
  for (size_t i = first; i < last; i++) {
    const SearchRow& row = rows[i];
    auto text = store::SearchRowText(s, row);
    if (!text) return Fail(Wrap("falha na busca", text.error()));
    // Stored values are hidden before the matches are marked, so that a
    // mark can neither split a value nor point at one.
    std::string title = row.title;
    if (r.masker) {
      *text = r.masker->Mask(*text);
      title = r.masker->Mask(title);
    }
    *text = MarkMatches(*text, terms, kSnippetReach);
    page.hits.push_back(Hit{KindOf(row.source), row.session_id, row.seq, row.project_id, row.adapter,
                            secretscan::MaskSecrets(title), BuildSnippet(*text, r.format), row.ts, row.score,
                            row.skill_id});
  }
  return page;
}

Json ToJson(const Page& p) {
  Json hits = Json::array();
  for (const auto& h : p.hits) {
    Json o = Json::object();
    o["kind"] = h.kind;
    o["session_id"] = h.session_id;
    o["seq"] = h.seq;
    o["project_id"] = h.project_id;
    o["adapter"] = h.adapter;
    o["title"] = h.title;
    o["snippet"] = h.snippet;
    o["ts"] = h.ts;
    o["score"] = h.score;
    if (!h.skill_id.empty()) o["skill_id"] = h.skill_id;
    hits.push_back(std::move(o));
  }
  Json out = Json::object();
  out["total"] = p.total;
  if (p.more) out["more"] = true;
  out["hits"] = std::move(hits);
  out["index"] = ToJson(p.index);
  return out;
}

}  // namespace kelvra::search
