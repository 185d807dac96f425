#include "store/search.h"

#include <sqlite3.h>

#include <algorithm>

#include "store/db.h"
#include "store/search_indexer.h"
#include "store/search_rank.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Each source's FROM/WHERE (parameters: ?1 match, ?2 adapter, ?3 project,
// ?4 from, ?5 to) and its ranked columns. Only these fixed texts form SQL.
struct SourceSql {
  const char* from;
  const char* columns;
  const char* filters;
};

const SourceSql& SqlOf(SearchSource src) {
  static const SourceSql events{
      " FROM idx.search_events JOIN transcript_events e ON e.rowid = search_events.rowid"
      " JOIN sessions s ON s.id = e.session_id WHERE search_events MATCH ?1",
      "search_events.rowid, kelvra_rank(search_events@RANK@), e.session_id, e.seq, COALESCE(s.project_id, ''), "
      "s.adapter,"
      " s.title, '', e.created_at, COALESCE(s.cli_updated_at, s.started_at)",
      " AND (?2 = '' OR s.adapter = ?2) AND (?3 = '' OR s.project_id = ?3)"
      " AND e.created_at >= ?4 AND e.created_at < ?5"};
  static const SourceSql titles{
      " FROM search_titles JOIN sessions s ON s.rowid = search_titles.rowid WHERE search_titles MATCH ?1",
      "search_titles.rowid, bm25(search_titles), s.id, 0, COALESCE(s.project_id, ''), s.adapter, s.title, '',"
      " COALESCE(s.cli_updated_at, s.started_at), COALESCE(s.cli_updated_at, s.started_at)",
      " AND (?2 = '' OR s.adapter = ?2) AND (?3 = '' OR s.project_id = ?3)"
      " AND COALESCE(s.cli_updated_at, s.started_at) >= ?4 AND COALESCE(s.cli_updated_at, s.started_at) < ?5"};
  // Memory and skills have no CLI: an adapter filter leaves them out.
  static const SourceSql memory{
      " FROM search_memory JOIN projects p ON p.id = search_memory.project_id WHERE search_memory MATCH ?1",
      "search_memory.rowid, bm25(search_memory), '', 0, search_memory.project_id, '', 'Memória de ' || p.name, '',"
      " search_memory.created_at, search_memory.created_at",
      " AND ?2 = '' AND (?3 = '' OR search_memory.project_id = ?3)"
      " AND search_memory.created_at >= ?4 AND search_memory.created_at < ?5"};
  static const SourceSql skills{
      " FROM search_skills WHERE search_skills MATCH ?1",
      "search_skills.rowid, bm25(search_skills), '', 0, search_skills.project_id, '', search_skills.name,"
      " search_skills.skill_id, search_skills.updated_at, search_skills.updated_at",
      " AND ?2 = '' AND (?3 = '' OR search_skills.project_id = ?3)"
      " AND search_skills.updated_at >= ?4 AND search_skills.updated_at < ?5"};
  switch (src) {
    case SearchSource::Events:
      return events;
    case SearchSource::Titles:
      return titles;
    case SearchSource::Memory:
      return memory;
    case SearchSource::Skills:
      return skills;
  }
  return events;
}

bool Filtered(const SearchFilter& f) { return !f.adapter.empty() || !f.project_id.empty() || f.from || f.to; }

void BindFilter(Stmt& q, const SearchFilter& f) {
  q.BindAll(f.match, f.adapter, f.project_id, f.from.value_or(INT64_MIN), f.to.value_or(INT64_MAX));
}

SearchRow ScanRow(const Stmt& r, SearchSource src) {
  SearchRow row;
  row.source = src;
  row.rowid = r.Int(0);
  row.score = r.Double(1);
  row.session_id = r.Text(2);
  row.seq = r.Int(3);
  row.project_id = r.Text(4);
  row.adapter = r.Text(5);
  row.title = r.Text(6);
  row.skill_id = r.Text(7);
  row.ts = r.Int(8);
  row.session_ts = r.Int(9);
  return row;
}

// Counts every row `q` yields and keeps the best `limit` by `better` (a heap
// whose top is the worst kept); `scan` reads a row. With `tied`, the rows
// that lost to the worst kept one only by `better`'s tie-break (same score)
// are collected there.
template <typename Scan, typename Better>
Result<SearchRanked> TopRows(Stmt& q, int64_t limit, int64_t cap, Scan scan, Better better,
                             std::vector<SearchRow>* tied = nullptr) {
  SearchRanked out;
  auto& heap = out.rows;
  for (;;) {
    auto more = q.Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (cap > 0 && out.total == cap) {
      out.more = true;
      break;
    }
    out.total++;
    SearchRow row = scan(q);
    if (static_cast<int64_t>(heap.size()) < limit) {
      heap.push_back(std::move(row));
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (limit > 0 && better(row, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      std::swap(heap.back(), row);
      std::push_heap(heap.begin(), heap.end(), better);
      if (tied) {
        const double worst = heap.front().score;
        std::erase_if(*tied, [worst](const SearchRow& t) { return t.score != worst; });
        if (row.score == worst) tied->push_back(std::move(row));
      }
    } else if (tied && limit > 0 && row.score == heap.front().score) {
      tied->push_back(std::move(row));
    }
  }
  std::sort_heap(heap.begin(), heap.end(), better);
  return out;
}

// ", ?first, ?first+1, ..." for the IDF of each of `n` phrases.
std::string RankArgs(int first, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += ", ?" + std::to_string(first + static_cast<int>(i));
  return out;
}

// The IDF of each phrase of the filter over the transcripts' index. A
// phrase matching more than the cap is counted over the newest rows only and
// its share of those stands for the whole index.
Result<std::vector<double>> EventIdfs(const Store& s, sqlite3* db, const SearchFilter& f) {
  const double rows = static_cast<double>(std::max<int64_t>(1, s.SearchIndex().Progress().indexed));
  std::vector<double> idfs;
  Stmt q(db, "SELECT rowid FROM idx.search_events WHERE search_events MATCH ?1 ORDER BY rowid DESC");
  Stmt span(db, "SELECT COUNT(*) FROM idx.search_events_docsize WHERE id >= ?");
  for (const auto& phrase : f.phrases) {
    q.Reset();
    q.Bind(phrase);
    int64_t hits = 0, last = 0;
    bool capped = false;
    for (;;) {
      auto row = q.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      if (f.cap > 0 && hits == f.cap) {
        capped = true;
        break;
      }
      hits++;
      last = q.Int(0);
    }
    double n = static_cast<double>(hits);
    if (capped) {
      span.Reset();
      span.Bind(last);
      auto row = span.Step();
      if (!row) return Fail(row.error());
      n = n * rows / static_cast<double>(std::max<int64_t>(1, span.Int(0)));
    }
    idfs.push_back(SearchIdf(rows, n));
  }
  return idfs;
}

// Binds after what is bound already: the placeholders that follow it.
void BindIdfs(Stmt& q, const std::vector<double>& idfs) {
  for (double idf : idfs) q.Bind(idf);
}

// Every match with its session joined: exact order, and the filters.
Result<SearchRanked> RankJoined(const Store& s, SearchSource src, const SearchFilter& f, int64_t limit) {
  const auto& sql = SqlOf(src);
  auto c = s.AcquireSearch();
  std::string columns = sql.columns;
  std::vector<double> idfs;
  std::string order;
  if (src == SearchSource::Events) {
    auto got = EventIdfs(s, c.db(), f);
    if (!got) return Fail(got.error());
    idfs = std::move(*got);
    columns.replace(columns.find("@RANK@"), 6, RankArgs(6, idfs.size()));
    order = " ORDER BY search_events.rowid DESC";
  }
  Stmt q(c.db(), std::string("SELECT ") + columns + sql.from + sql.filters + order);
  BindFilter(q, f);
  BindIdfs(q, idfs);
  const int64_t cap = src == SearchSource::Events ? f.cap : 0;
  return TopRows(
      q, limit, cap, [src](const Stmt& r) { return ScanRow(r, src); }, BetterSearchRow);
}

// Without filters the transcripts are ranked from the index alone (no join
// per match: broad queries match tens of thousands of events), and only the
// rows kept are joined. Equal scores are ordered by session, which the index
// does not know, so every row tied with the last one kept is joined too.
Result<SearchRanked> RankLean(const Store& s, SearchSource src, const SearchFilter& f, int64_t limit) {
  const char* table = src == SearchSource::Events ? "search_events" : "search_titles";
  const char* from = src == SearchSource::Events ? "idx.search_events" : "search_titles";
  auto by_score = [](const SearchRow& a, const SearchRow& b) {
    return a.score != b.score ? a.score < b.score : a.rowid > b.rowid;
  };
  std::vector<SearchRow> tied;
  Result<SearchRanked> lean;
  {
    auto c = s.AcquireSearch();
    const bool events = src == SearchSource::Events;
    std::vector<double> idfs;
    if (events) {
      auto got = EventIdfs(s, c.db(), f);
      if (!got) return Fail(got.error());
      idfs = std::move(*got);
    }
    std::string rank =
        events ? "kelvra_rank(search_events" + RankArgs(2, idfs.size()) + ")" : std::string("bm25(") + table + ")";
    Stmt q(c.db(), "SELECT rowid, " + rank + " FROM " + from + " WHERE " + table + " MATCH ?1" +
                       (events ? " ORDER BY rowid DESC" : ""));
    q.Bind(f.match);
    BindIdfs(q, idfs);
    auto scan = [src](const Stmt& r) {
      SearchRow row;
      row.source = src;
      row.rowid = r.Int(0);
      row.score = r.Double(1);
      return row;
    };
    lean = TopRows(q, limit, events ? f.cap : 0, scan, by_score, &tied);
  }
  if (!lean) return Fail(lean.error());
  std::vector<SearchRow>& kept = lean->rows;
  if (!tied.empty() && !kept.empty() && tied.front().score == kept.back().score)
    kept.insert(kept.end(), tied.begin(), tied.end());

  // The kept rows' sessions, by rowid, in the columns of ScanRow: asking the
  // index again (MATCH with a rowid) would re-read a phrase's whole match
  // list for each.
  const char* details =
      src == SearchSource::Events
          ? "SELECT e.rowid, 0, e.session_id, e.seq, COALESCE(s.project_id, ''), s.adapter, s.title, '',"
            " e.created_at, COALESCE(s.cli_updated_at, s.started_at)"
            " FROM transcript_events e JOIN sessions s ON s.id = e.session_id WHERE e.rowid = ?"
          : "SELECT s.rowid, 0, s.id, 0, COALESCE(s.project_id, ''), s.adapter, s.title, '',"
            " COALESCE(s.cli_updated_at, s.started_at), COALESCE(s.cli_updated_at, s.started_at)"
            " FROM sessions s WHERE s.rowid = ?";
  SearchRanked out{lean->total, lean->more, {}};
  auto c = s.AcquireSearch();
  Stmt q(c.db(), details);
  for (const auto& row : kept) {
    q.Reset();
    q.Bind(row.rowid);
    auto found = q.Step();
    if (!found) return Fail(found.error());
    if (!*found) continue;  // gone meanwhile (a pruned transcript): left out
    out.rows.push_back(ScanRow(q, src));
    out.rows.back().score = row.score;
  }
  std::sort(out.rows.begin(), out.rows.end(), BetterSearchRow);
  if (static_cast<int64_t>(out.rows.size()) > limit) out.rows.resize(limit);
  return out;
}

}  // namespace

SearchIndexProgress SyncSearchIndex(const Store& s, bool catch_up) {
  const SearchIndexer& ix = s.SearchIndex();
  auto read = [&](std::string_view sql, std::optional<int64_t> arg) -> int64_t {
    auto c = s.AcquireSearch();
    Stmt q(c.db(), sql);
    if (arg) q.Bind(*arg);
    auto row = q.Step();
    return row && *row ? q.Int(0) : 0;
  };
  // The connection is not held while waiting: other searches go on.
  if (catch_up)
    ix.CatchUp(read("SELECT COALESCE(MAX(seq), 0) FROM main.search_queue", std::nullopt), kSearchCatchUpBacklog,
               std::chrono::seconds(10));
  // What waits now, not at the indexer's last batch.
  SearchIndexProgress p = ix.Progress();
  p.pending = read(SearchIndexer::kPendingSql, ix.Applied());
  return p;
}

bool BetterSearchRow(const SearchRow& a, const SearchRow& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.session_ts != b.session_ts) return a.session_ts > b.session_ts;
  return a.rowid > b.rowid;
}

Result<SearchRanked> RankSearch(const Store& s, SearchSource src, const SearchFilter& f, int64_t limit) {
  const bool indexed_alone = src == SearchSource::Events || src == SearchSource::Titles;
  if (indexed_alone && !Filtered(f)) return RankLean(s, src, f, limit);
  return RankJoined(s, src, f, limit);
}

Result<std::string> SearchRowText(const Store& s, const SearchRow& row) {
  const char* sql = nullptr;
  switch (row.source) {
    case SearchSource::Events:
      sql = "SELECT kelvra_text(content) FROM transcript_events WHERE rowid = ?";
      break;
    case SearchSource::Titles:
      sql = "SELECT title FROM sessions WHERE rowid = ?";
      break;
    case SearchSource::Memory:
      sql = "SELECT content FROM search_memory WHERE rowid = ?";
      break;
    case SearchSource::Skills:
      sql = "SELECT name || char(10) || content FROM search_skills WHERE rowid = ?";
      break;
  }
  auto c = s.AcquireSearch();
  Stmt q(c.db(), sql);
  q.Bind(row.rowid);
  auto found = q.Step();
  if (!found) return Fail(found.error());
  if (!*found) return std::string();
  return q.Text(0);
}

}  // namespace kelvra::store
