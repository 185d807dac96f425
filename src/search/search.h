// Full-text search over everything indexed: transcripts and session titles,
// project memory and skills, ranked by bm25 with newer sessions first on ties.
// The browser's /api/search and the agents' search_history tool share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/text_masker.h"
#include "search/snippet.h"
#include "store/search_indexer.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::search {

// The kinds a search may be narrowed to ("" = all).
inline constexpr const char* kKindTranscript = "transcript";
inline constexpr const char* kKindMemory = "memory";
inline constexpr const char* kKindSkill = "skill";

// How deep paging goes (offset + limit).
inline constexpr int64_t kMaxDepth = 10000;

struct Request {
  std::string q;  // the user's text, in the simple syntax of query.h
  std::string kind;
  std::string adapter;
  std::string project_id;
  std::optional<int64_t> from, to;  // ms, `to` exclusive
  int64_t limit = 20;
  int64_t offset = 0;
  SnippetFormat format = SnippetFormat::Html;
  // Hides the vault's values in titles and snippets (null: none kept).
  const TextMasker* masker = nullptr;
};

struct Hit {
  std::string kind;
  std::string session_id;
  int64_t seq = 0;  // 0 when the session's title matched
  std::string project_id;
  std::string adapter;
  std::string title;
  std::string snippet;  // in the request's format
  int64_t ts = 0;
  double score = 0;  // bm25: lower is better
  std::string skill_id;
};

// How much of the transcripts the index covers (search finds only that).
struct IndexState {
  int64_t indexed = 0, pending = 0;
  int percent = 100;
  bool done = true;
};

struct Page {
  int64_t total = 0;
  // More transcript events match than a search reads (the newest kMaxDepth):
  // `total` counts those, the hits are the best of them.
  bool more = false;
  std::vector<Hit> hits;
  IndexState index;
};

// The transcripts' index as it stands; with `catch_up`, after applying what
// waits when that is little (a search must find what was just written).
IndexState CurrentIndex(const store::Store& s, bool catch_up);
IndexState StateOf(const store::SearchIndexProgress& p);
Json ToJson(const IndexState& st);

// Bad input (nothing to search, an unknown kind, paging too deep) is an
// Invalid error with the text to show.
Result<Page> Search(const store::Store& s, const Request& r);

// {"total":N,"hits":[{kind, session_id, seq, project_id, adapter, title,
// snippet, ts, score[, skill_id]}]}
Json ToJson(const Page& p);

}  // namespace kelvra::search
