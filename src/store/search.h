// Reading the full-text index: counts, ranked rows and highlighted texts of
// each indexed source. The query text is an FTS5 expression built by the
// search module, never the user's raw text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

enum class SearchSource { Events, Titles, Memory, Skills };

struct SearchFilter {
  std::string match;       // FTS5 expression
  std::string adapter;     // "" = any
  std::string project_id;  // "" = any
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

Result<int64_t> CountSearch(Store& s, SearchSource src, const SearchFilter& f);
// The best `limit` rows, best first.
Result<std::vector<SearchRow>> RankSearch(Store& s, SearchSource src, const SearchFilter& f, int64_t limit);
// The row's text with each match between `open` and `close` (a skill whose
// content has no match gives its highlighted name).
Result<std::string> HighlightSearchRow(Store& s, const SearchRow& row, const std::string& match,
                                       const std::string& open, const std::string& close);

}  // namespace kelvra::store
