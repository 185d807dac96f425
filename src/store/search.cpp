#include "store/search.h"

#include <sqlite3.h>

#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Each source's FROM/WHERE (parameters: ?1 match, ?2 adapter, ?3 project,
// ?4 from, ?5 to) and its ranked columns. Only these fixed texts form SQL.
struct SourceSql {
  const char* from;
  const char* columns;
  const char* filters;  // appended when any filter is set
  const char* bare;     // the count when no filter is set
};

const SourceSql& SqlOf(SearchSource src) {
  static const SourceSql events{
      " FROM search_events JOIN transcript_events e ON e.rowid = search_events.rowid"
      " JOIN sessions s ON s.id = e.session_id WHERE search_events MATCH ?1",
      "search_events.rowid, bm25(search_events), e.session_id, e.seq, COALESCE(s.project_id, ''), s.adapter,"
      " s.title, '', e.created_at, COALESCE(s.cli_updated_at, s.started_at)",
      " AND (?2 = '' OR s.adapter = ?2) AND (?3 = '' OR s.project_id = ?3)"
      " AND e.created_at >= ?4 AND e.created_at < ?5",
      "SELECT COUNT(*) FROM search_events WHERE search_events MATCH ?1"};
  static const SourceSql titles{
      " FROM search_titles JOIN sessions s ON s.rowid = search_titles.rowid WHERE search_titles MATCH ?1",
      "search_titles.rowid, bm25(search_titles), s.id, 0, COALESCE(s.project_id, ''), s.adapter, s.title, '',"
      " COALESCE(s.cli_updated_at, s.started_at), COALESCE(s.cli_updated_at, s.started_at)",
      " AND (?2 = '' OR s.adapter = ?2) AND (?3 = '' OR s.project_id = ?3)"
      " AND COALESCE(s.cli_updated_at, s.started_at) >= ?4 AND COALESCE(s.cli_updated_at, s.started_at) < ?5",
      "SELECT COUNT(*) FROM search_titles WHERE search_titles MATCH ?1"};
  // Memory and skills have no CLI: an adapter filter leaves them out.
  static const SourceSql memory{
      " FROM search_memory JOIN projects p ON p.id = search_memory.project_id WHERE search_memory MATCH ?1",
      "search_memory.rowid, bm25(search_memory), '', 0, search_memory.project_id, '', 'Memória de ' || p.name, '',"
      " search_memory.created_at, search_memory.created_at",
      " AND ?2 = '' AND (?3 = '' OR search_memory.project_id = ?3)"
      " AND search_memory.created_at >= ?4 AND search_memory.created_at < ?5",
      "SELECT COUNT(*) FROM search_memory WHERE search_memory MATCH ?1"};
  static const SourceSql skills{
      " FROM search_skills WHERE search_skills MATCH ?1",
      "search_skills.rowid, bm25(search_skills), '', 0, search_skills.project_id, '', search_skills.name,"
      " search_skills.skill_id, search_skills.updated_at, search_skills.updated_at",
      " AND ?2 = '' AND (?3 = '' OR search_skills.project_id = ?3)"
      " AND search_skills.updated_at >= ?4 AND search_skills.updated_at < ?5",
      "SELECT COUNT(*) FROM search_skills WHERE search_skills MATCH ?1"};
  switch (src) {
    case SearchSource::Events: return events;
    case SearchSource::Titles: return titles;
    case SearchSource::Memory: return memory;
    case SearchSource::Skills: return skills;
  }
  return events;
}

bool Filtered(const SearchFilter& f) { return !f.adapter.empty() || !f.project_id.empty() || f.from || f.to; }

void BindFilter(Stmt& q, const SearchFilter& f) {
  q.BindAll(f.match, f.adapter, f.project_id, f.from.value_or(INT64_MIN), f.to.value_or(INT64_MAX));
}

}  // namespace

Result<int64_t> CountSearch(Store& s, SearchSource src, const SearchFilter& f) {
  const auto& sql = SqlOf(src);
  auto c = s.Acquire();
  if (!Filtered(f)) {
    Stmt q(c.db(), sql.bare);
    q.Bind(f.match);
    auto row = q.Step();
    if (!row) return Fail(row.error());
    return q.Int(0);
  }
  Stmt q(c.db(), std::string("SELECT COUNT(*)") + sql.from + sql.filters);
  BindFilter(q, f);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0);
}

Result<std::vector<SearchRow>> RankSearch(Store& s, SearchSource src, const SearchFilter& f, int64_t limit) {
  const auto& sql = SqlOf(src);
  auto c = s.Acquire();
  Stmt q(c.db(), std::string("SELECT ") + sql.columns + sql.from + sql.filters + " ORDER BY 2, 10 DESC, 1 DESC LIMIT ?6");
  BindFilter(q, f);
  q.Bind(limit);
  return Collect<SearchRow>(q, [src](const Stmt& r) {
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
  });
}

Result<std::string> HighlightSearchRow(Store& s, const SearchRow& row, const std::string& match,
                                       const std::string& open, const std::string& close) {
  const char* sql = nullptr;
  switch (row.source) {
    case SearchSource::Events:
      sql = "SELECT highlight(search_events, 0, ?3, ?4) FROM search_events WHERE search_events MATCH ?1 AND rowid = ?2";
      break;
    case SearchSource::Titles:
      sql = "SELECT highlight(search_titles, 0, ?3, ?4) FROM search_titles WHERE search_titles MATCH ?1 AND rowid = ?2";
      break;
    case SearchSource::Memory:
      sql = "SELECT highlight(search_memory, 1, ?3, ?4) FROM search_memory WHERE search_memory MATCH ?1 AND rowid = ?2";
      break;
    case SearchSource::Skills:
      sql = "SELECT CASE WHEN instr(highlight(search_skills, 3, ?3, ?4), ?3) > 0"
            " THEN highlight(search_skills, 3, ?3, ?4) ELSE highlight(search_skills, 2, ?3, ?4) END"
            " FROM search_skills WHERE search_skills MATCH ?1 AND rowid = ?2";
      break;
  }
  auto c = s.Acquire();
  Stmt q(c.db(), sql);
  q.BindAll(match, row.rowid, open, close);
  auto found = q.Step();
  if (!found) return Fail(found.error());
  if (!*found) return std::string();
  return q.Text(0);
}

}  // namespace kelvra::store
