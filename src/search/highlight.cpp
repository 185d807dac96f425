/*
 * Splits both the query terms and the text into folded words with the same tokenizer, then slides
 * a window of the latest words over the text and compares its end with each term. Matching works
 * on the folded copies, while marks are placed by byte offsets into the original, so the output
 * keeps the source spelling. The text is copied to the output in order, piece by piece, as matches
 * are found.
 */
#include "search/highlight.h"

#include <utf8proc.h>

#include <cctype>
#include <deque>

#include "search/snippet.h"

namespace kelvra::search {
namespace {

// The folded form can differ in length from its source: "Ç" spans 2 bytes of the text but folds to
// 1, so offsets must come from begin and end.
struct Token {
  size_t begin = 0, end = 0;  // bytes in the text
  std::string folded;
};

// Letters, digits and private-use characters make words; the rest separates them.
bool WordChar(utf8proc_int32_t cp) {
  if (cp < 0x80) return std::isalnum(cp) != 0;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_CO:
      return true;
    default:
      return false;
  }
}

// Lower case without diacritics ("Ç" -> "c").
void AppendFolded(std::string& out, utf8proc_int32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(std::tolower(cp));
    return;
  }
  utf8proc_int32_t buf[8];
  int last = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(
      cp, buf, 8, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD), &last);
  // Above 8 means the decomposition did not fit the buffer, and below 0 is an error; either way
  // the plain lower-case form is used instead. A result of 0, as for a lone mark, appends nothing.
  if (n < 0 || n > 8) {
    buf[0] = utf8proc_tolower(cp);
    n = 1;
  }
  for (utf8proc_ssize_t i = 0; i < n; i++) {
    utf8proc_uint8_t enc[4];
    utf8proc_ssize_t len = utf8proc_encode_char(buf[i], enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(len));
  }
}

// Calls `fn(token)` for each word of `text` until it returns false.
template <typename Fn>
void ForEachToken(std::string_view text, Fn fn) {
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t at = 0;
  Token tok;
  bool in = false;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // Advancing by one byte also guarantees progress, as the failed result would otherwise leave
    // `at` in place or move it back.
    if (n <= 0) n = 1, cp = -1;  // a broken byte separates words
    if (cp >= 0 && WordChar(cp)) {
      if (!in) tok = Token{at, at, {}}, in = true;
      AppendFolded(tok.folded, cp);
      tok.end = at + static_cast<size_t>(n);
    } else if (in) {
      in = false;
      if (!fn(tok)) return;
    }
    at += static_cast<size_t>(n);
  }
  // A word that runs to the end of the text has no separator after it to trigger the call above.
  if (in) fn(tok);
}

// A term as the words it is made of (a quoted text is a phrase of words).
struct Pattern {
  std::vector<std::string> words;
  bool prefix = false;
};

// Compares the pattern with the newest words only, so a phrase is recognised when its last word
// arrives.
bool Matches(const std::deque<Token>& recent, const Pattern& p) {
  if (p.words.empty() || recent.size() < p.words.size()) return false;
  size_t first = recent.size() - p.words.size();
  for (size_t i = 0; i < p.words.size(); i++) {
    const std::string& got = recent[first + i].folded;
    const std::string& want = p.words[i];
    bool last = i + 1 == p.words.size();
    // The prefix applies to the last word alone: the words "foo", "ba" with prefix set match "foo
    // bar" but not "food bar".
    if (last && p.prefix ? got.compare(0, want.size(), want) != 0 : got != want) return false;
  }
  return true;
}

}  // namespace

std::string MarkMatches(std::string_view text, const std::vector<Term>& terms, size_t after) {
  std::vector<Pattern> patterns;
  // Window size: no pattern needs to look back further than the words of the longest one.
  size_t longest = 0;
  for (const auto& t : terms) {
    if (t.excluded) continue;
    Pattern p{{}, t.prefix};
    // An unquoted term can also give several words: "foo-bar" becomes "foo", "bar" and must match
    // them next to each other.
    ForEachToken(t.text, [&](const Token& w) {
      p.words.push_back(w.folded);
      return true;
    });
    longest = std::max(longest, p.words.size());
    if (!p.words.empty()) patterns.push_back(std::move(p));
  }

  std::string out;
  out.reserve(text.size() + 64);
  size_t copied = 0, stop_at = std::string_view::npos;  // text up to `copied` is in `out`
  std::deque<Token> recent;
  ForEachToken(text, [&](const Token& tok) {
    // Returning false ends the walk. With a first match ending at byte 10 and `after` 50, a word
    // starting at 59 is still tried and one at 60 is not.
    if (tok.begin >= stop_at) return false;
    recent.push_back(tok);
    if (recent.size() > longest) recent.pop_front();
    // The first pattern that matches at this word wins, so term order matters: for "a b", the
    // terms b, "a b" mark only the b.
    for (const auto& p : patterns) {
      if (!Matches(recent, p)) continue;
      size_t b = recent[recent.size() - p.words.size()].begin;
      // Keeps bytes from being written twice. With the phrases "a b" and "b c" over "a b c", the
      // first mark covers bytes 0 to 3 and the second only the remaining " c".
      if (b < copied) b = copied;  // overlapping matches: one mark
      if (b >= tok.end) break;
      out.append(text.substr(copied, b - copied));
      out += kMarkOpen;
      out.append(text.substr(b, tok.end - b));
      out += kMarkClose;
      copied = tok.end;
      if (stop_at == std::string_view::npos) stop_at = tok.end + after;
      break;
    }
    return true;
  });
  // Adds the unmarked rest, including what lies beyond the stopping point; without a match
  // `copied` is still 0 and the whole text comes back unchanged.
  out.append(text.substr(copied));
  return out;
}

}  // namespace kelvra::search
