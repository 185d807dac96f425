/*
 * Works on raw bytes, telling UTF-8 boundaries by the continuation pattern 10xxxxxx instead of
 * decoding. Trimming and cutting return views into the caller's text, which must outlive them;
 * Join and LowerAscii build new strings. TrimSpace is the base for the line, blank and number
 * helpers, so they agree on what white space is.
 */
#include "core/text.h"

#include <algorithm>
#include <charconv>

namespace kelvra {

namespace {
// Length of the white-space character at the start of s, 0 if none.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (s[1] == '\x85' || s[1] == '\xA0')) return 2;
  if (c == 0xE1 && s.size() >= 3 && s[1] == '\x9A' && s[2] == '\x80') return 3;  // U+1680
  if (c == 0xE3 && s.size() >= 3 && s[1] == '\x80' && s[2] == '\x80') return 3;  // U+3000
  if (c == 0xE2 && s.size() >= 3) {
    unsigned char b = s[1], d = s[2];
    if (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b == 0x81 && d == 0x9F) return 3;                                           // U+205F
  }
  return 0;
}
size_t SpaceBefore(std::string_view s) {
  if (s.empty()) return 0;
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The space must fill the whole suffix: for "a b" the two-byte suffix " b" starts with a space
    // of length 1, which is not 2, so nothing is trimmed.
    size_t k = SpaceAt(s.substr(s.size() - n));
    if (k == n) return n;
  }
  return 0;
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t k = SpaceAt(s)) s.remove_prefix(k);
  while (size_t k = SpaceBefore(s)) s.remove_suffix(k);
  return s;
}

std::vector<std::string_view> TrimmedLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Trimming also removes the carriage return of a CRLF line end.
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string_view CutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte: "aé" cut to 2 bytes gives "a".
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view TailBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // Here the cut moves forward, so the result can be shorter than n: the last 2 bytes of "éa" give
  // "a".
  size_t start = s.size() - n;
  while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  return s.substr(start);
}

std::string_view CutRunes(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Takes one byte and then its continuation bytes, so a stray continuation byte at the start
    // counts as a character of its own.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, one for each code point of valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  s = TrimSpace(s);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Stopping before the end refuses "12x". from_chars takes a minus but no plus sign, so "+5" is
  // refused as well.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void AddUnique(std::vector<std::string>& list, std::string_view v) {
  // The search is linear and exact in letter case; the list keeps its order of insertion.
  if (v.empty() || std::find(list.begin(), list.end(), v) != list.end()) return;
  list.emplace_back(v);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding ASCII letters does not change the length, so a different size settles it.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kelvra
