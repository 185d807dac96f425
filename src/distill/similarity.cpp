/*
 * Decides whether two short texts say the same thing by comparing their sets of words. Each text
 * is stripped of accents, lower-cased and split into words, the stop words are removed, and the
 * shared words are divided by the distinct words of both. Every step relies on the one before it:
 * the splitter expects single spaces, and the stop-word test expects words already normalised.
 */
#include "distill/similarity.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace kelvra::distill {
namespace {

// Compared with normalised words, so an entry must be lower case and unaccented to match: "à"
// arrives here as "a".
constexpr std::array<std::string_view, 24> kStopWords = {"de", "do", "da", "no",   "na",  "em",  "o",   "a",
                                                         "os", "as", "e",  "para", "com", "um",  "uma", "the",
                                                         "of", "in", "on", "at",   "to",  "and", "or",  "for"};

bool IsStopWord(std::string_view w) {
  for (auto s : kStopWords)
    if (s == w) return true;
  return false;
}

// utf8proc allocates its results with malloc, so they must go back through free and not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};
using Owned = std::unique_ptr<utf8proc_uint8_t, FreeDeleter>;

// Decomposes, drops the non-spacing marks and recomposes; nullopt when the
// text is not valid UTF-8.
std::optional<std::string> StripAccents(std::string_view text) {
  // utf8proc_NFD reads up to a terminating NUL, which a string_view does not promise, hence the
  // copy.
  std::string in(text);
  Owned nfd(utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str())));
  if (!nfd) return std::nullopt;
  std::string kept;
  auto p = nfd.get();
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(std::strlen(reinterpret_cast<const char*>(p)));
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return std::nullopt;
    // In decomposed form "ç" is a plain "c" followed by a combining cedilla, so dropping the mark
    // leaves "c".
    if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) kept.append(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
  }
  Owned nfc(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(kept.c_str())));
  if (!nfc) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(nfc.get()));
}

bool IsWordChar(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string NormalizeForSimilarity(std::string_view text) {
  // Invalid UTF-8 keeps the raw text, accents included; the loop below copes with the bad bytes
  // one at a time.
  std::string base = StripAccents(text).value_or(std::string(text));
  std::string out;
  out.reserve(base.size());
  bool gap = false;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(base.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(base.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // a byte that is no valid UTF-8 separates words
      n = 1;
      cp = -1;
    }
    p += n;
    left -= n;
    if (cp < 0 || !IsWordChar(cp)) {
      gap = true;
      continue;
    }
    // The space is written only when a further word begins, so none leads or trails: "--Olá,
    // Mundo!" becomes "ola mundo".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    // Four bytes hold the longest UTF-8 encoding of a code point.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

std::set<std::string> SimilarityWords(std::string_view text) {
  std::set<std::string> words;
  std::string norm = NormalizeForSimilarity(text);
  size_t i = 0;
  while (i < norm.size()) {
    size_t j = norm.find(' ', i);
    if (j == std::string::npos) j = norm.size();
    std::string_view w(norm.data() + i, j - i);
    if (!w.empty() && !IsStopWord(w)) words.emplace(w);
    i = j + 1;
  }
  return words;
}

double Similarity(std::string_view a, std::string_view b) {
  auto wa = SimilarityWords(a), wb = SimilarityWords(b);
  // Avoids dividing zero by zero, and keeps two texts made only of stop words or punctuation from
  // passing as duplicates.
  if (wa.empty() || wb.empty()) return 0;
  size_t common = 0;
  for (const auto& w : wa) common += wb.count(w);
  // Shared words are in both sizes, so they are taken off once. "Fix the login bug" and "Fix login
  // bug now" give sets of 3 and 4 with 3 in common: 3 / (3 + 4 - 3) = 0.75, a duplicate.
  size_t all = wa.size() + wb.size() - common;
  return static_cast<double>(common) / static_cast<double>(all);
}

bool IsDuplicate(std::string_view a, std::string_view b) { return Similarity(a, b) >= kDuplicateThreshold; }

}  // namespace kelvra::distill
