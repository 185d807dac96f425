// Marks the matches of a query in a text, folding case and diacritics and
// cutting words the way the index does, so a snippet can be built without
// asking the index (which, for a phrase, re-reads the whole match list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/query.h"

namespace kelvra::search {

// `text` with kMarkOpen/kMarkClose (snippet.h) around each match of an
// included term; marking stops `after` bytes past the first match, where a
// snippet could no longer show it.
std::string MarkMatches(std::string_view text, const std::vector<Term>& terms, size_t after);

}  // namespace kelvra::search
