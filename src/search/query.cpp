#include "search/query.h"

#include <cctype>

namespace kelvra::search {
namespace {

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One term in FTS5's string syntax: quoted, inner quotes doubled.
std::string Quoted(const Term& t) {
  std::string out = "\"";
  for (char c : t.text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  if (t.prefix) out += '*';
  return out;
}

// Whether a term has something the index can find (a letter or digit).
bool Searchable(const Term& t) {
  for (unsigned char c : t.text)
    if (std::isalnum(c) || c >= 0x80) return true;
  return false;
}

}  // namespace

std::vector<Term> ParseQuery(std::string_view q) {
  std::vector<Term> terms;
  size_t i = 0;
  while (i < q.size()) {
    if (Space(q[i])) {
      i++;
      continue;
    }
    Term t;
    if (q[i] == '-' && i + 1 < q.size() && !Space(q[i + 1])) {
      t.excluded = true;
      i++;
    }
    if (q[i] == '"') {
      // A phrase runs to the closing quote, or to the end when there is none.
      size_t close = q.find('"', i + 1);
      size_t end = close == std::string_view::npos ? q.size() : close;
      t.text = std::string(q.substr(i + 1, end - i - 1));
      t.phrase = true;
      i = close == std::string_view::npos ? q.size() : close + 1;
    } else {
      size_t end = i;
      while (end < q.size() && !Space(q[end]) && q[end] != '"') end++;
      std::string_view word = q.substr(i, end - i);
      if (word.size() > 1 && word.back() == '*') {
        t.prefix = true;
        word.remove_suffix(1);
      }
      t.text = std::string(word);
      i = end;
    }
    if (Searchable(t)) terms.push_back(std::move(t));
  }
  return terms;
}

std::string MatchExpression(const std::vector<Term>& terms) {
  std::string included, excluded;
  for (const auto& t : terms) {
    std::string& side = t.excluded ? excluded : included;
    if (t.excluded)
      side += " NOT ";
    else if (!side.empty())
      side += ' ';
    side += Quoted(t);
  }
  if (included.empty()) return "";
  return "(" + included + ")" + excluded;
}

std::vector<std::string> IncludedPhrases(const std::vector<Term>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms)
    if (!t.excluded) out.push_back(Quoted(t));
  return out;
}

}  // namespace kelvra::search
