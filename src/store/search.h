// Reading the full-text index: counts, ranked rows and highlighted texts of
// each indexed source. The query text is an FTS5 expression built by the
// search module, never the user's raw text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/search_indexer.h"

namespace kelvra::store {

class Store;

enum class SearchSource { Events, Titles, Memory, Skills };

struct SearchFilter {
  std::string match;  // FTS5 expression
  // Each included term of `match` alone, in the same order (FTS5 expressions):
  // their weights in the transcripts' ranking.
  std::vector<std::string> phrases;
  // Transcript events read at most, newest first (0 = every match): a search
  // costs what it shows, however common its words.
  int64_t cap = 0;
  std::string adapter;              // "" = any
  std::string project_id;           // "" = any
  std::optional<int64_t> from, to;  // ms, `to` exclusive
};

// One ranked row, without its text.
struct SearchRow {
  SearchSource source = SearchSource::Events;
  int64_t rowid = 0;
  double score = 0;  // bm25: lower is better
  std::string session_id;
  int64_t seq = 0;
  std::string project_id;
  std::string adapter;
  std::string title;
  std::string skill_id;
  int64_t ts = 0;          // of the event, memory version or skill
  int64_t session_ts = 0;  // of the session (or ts): newer first on equal scores
};

// Best first: lower bm25, then the newer session, then the later row.
bool BetterSearchRow(const SearchRow& a, const SearchRow& b);

struct SearchRanked {
  int64_t total = 0;            // every matching row (at most the cap)
  bool more = false;            // more rows match than the cap let through
  std::vector<SearchRow> rows;  // the best `limit` of them, best first
};

// A search waits for this many queued changes of transcripts to be indexed
// (a few seconds' work at most): what was just written is found. A larger
// backlog (the first import of a history) is left to the indexer.
inline constexpr int64_t kSearchCatchUpBacklog = 20000;
// The transcripts' index's progress; with `catch_up`, after bringing it up
// to date when little waits.
SearchIndexProgress SyncSearchIndex(const Store& s, bool catch_up);

// One pass over the matches: their number and the best `limit`.
Result<SearchRanked> RankSearch(const Store& s, SearchSource src, const SearchFilter& f, int64_t limit);
// The text a row was found in (a skill: its name and content).
Result<std::string> SearchRowText(const Store& s, const SearchRow& row);

}  // namespace kelvra::store
