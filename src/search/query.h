// The search box's simple syntax: words, "quoted phrases", -excluded words or
// phrases, and word* for a prefix. Everything the user types is taken as
// text: the FTS5 expression built from it quotes every term, so no input can
// reach the query language (operators, columns, parentheses).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::search {

struct Term {
  std::string text;
  bool phrase = false;    // typed in quotes
  bool prefix = false;    // word*
  bool excluded = false;  // -word or -"phrase"
};

std::vector<Term> ParseQuery(std::string_view q);

// The FTS5 expression of the terms; "" when no included term has anything
// to search (only punctuation, or only exclusions).
std::string MatchExpression(const std::vector<Term>& terms);
// Each included term alone as an FTS5 expression, in the order of
// MatchExpression (the phrases the ranking weighs).
std::vector<std::string> IncludedPhrases(const std::vector<Term>& terms);

}  // namespace kelvra::search
