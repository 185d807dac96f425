#include "search/snippet.h"

#include <cctype>
#include <utility>
#include <vector>

#include "secretscan/patterns.h"

namespace kelvra::search {
namespace {

using Range = std::pair<size_t, size_t>;  // byte offsets [first, second)

// The plain text with white space folded to single spaces, and the ranges
// the markers enclosed.
void Unmark(std::string_view marked, std::string& plain, std::vector<Range>& marks) {
  plain.reserve(marked.size());
  size_t open_at = std::string::npos;
  bool space = true;  // drops leading white space too
  for (size_t i = 0; i < marked.size();) {
    if (marked.substr(i, kMarkOpen.size()) == kMarkOpen) {
      open_at = plain.size();
      i += kMarkOpen.size();
    } else if (marked.substr(i, kMarkClose.size()) == kMarkClose) {
      if (open_at != std::string::npos && plain.size() > open_at) marks.push_back({open_at, plain.size()});
      open_at = std::string::npos;
      i += kMarkClose.size();
    } else if (std::isspace(static_cast<unsigned char>(marked[i]))) {
      if (!space) plain += ' ';
      space = true;
      i++;
    } else {
      plain += marked[i];
      space = false;
      i++;
    }
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
}

// Replaces secret-looking values by their masks; marks inside one are dropped
// (a match must not reveal what the mask hides), the others move with the text.
void MaskIn(std::string& plain, std::vector<Range>& marks) {
  auto found = secretscan::FindSecrets(plain);
  if (found.empty()) return;
  std::string out;
  std::vector<Range> kept;
  size_t at = 0;
  long shift = 0;
  size_t next_mark = 0;
  auto keep_marks_before = [&](size_t limit) {
    for (; next_mark < marks.size() && marks[next_mark].second <= limit; next_mark++)
      kept.push_back({marks[next_mark].first + shift, marks[next_mark].second + shift});
  };
  for (const auto& f : found) {
    keep_marks_before(f.begin);
    while (next_mark < marks.size() && marks[next_mark].first < f.end) next_mark++;  // overlaps the value
    out.append(plain, at, f.begin - at);
    std::string mask = secretscan::MaskValue(std::string_view(plain).substr(f.begin, f.end - f.begin));
    out += mask;
    shift += static_cast<long>(mask.size()) - static_cast<long>(f.end - f.begin);
    at = f.end;
  }
  keep_marks_before(plain.size());
  out.append(plain, at, std::string::npos);
  plain = std::move(out);
  marks = std::move(kept);
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves `at` back to the start of its UTF-8 character.
size_t CharStart(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && Continuation(static_cast<unsigned char>(s[at]))) at--;
  return at;
}

// `n` characters forward from `at` (or the end).
size_t Advance(std::string_view s, size_t at, size_t n) {
  while (at < s.size() && n > 0) {
    at++;
    while (at < s.size() && Continuation(static_cast<unsigned char>(s[at]))) at++;
    n--;
  }
  return at;
}

size_t Back(std::string_view s, size_t at, size_t n) {
  while (at > 0 && n > 0) {
    at--;
    while (at > 0 && Continuation(static_cast<unsigned char>(s[at]))) at--;
    n--;
  }
  return at;
}

void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// Only the neighbourhood of the window (kMaskMargin) is searched for secrets:
// a long text would cost a scan of all of it per hit. The margin is wide
// enough that a value crossing the window's edge is still seen whole, or
// long enough to be found by itself.

std::string BuildSnippet(std::string_view marked, SnippetFormat format, size_t chars) {
  std::string whole;
  std::vector<Range> whole_marks;
  Unmark(marked, whole, whole_marks);

  const size_t lead = chars / 4;
  const size_t anchor = whole_marks.empty() ? 0 : whole_marks.front().first;
  const size_t region_begin = Back(whole, anchor, lead + kMaskMargin);
  const size_t region_end = Advance(whole, anchor, chars + kMaskMargin);
  std::string plain = whole.substr(region_begin, region_end - region_begin);
  std::vector<Range> marks;
  for (auto [b, e] : whole_marks)
    if (b >= region_begin && e <= region_end) marks.push_back({b - region_begin, e - region_begin});
  MaskIn(plain, marks);

  // The window starts a little before the first match, at a word's start.
  size_t begin = 0;
  if (!marks.empty()) begin = Back(plain, marks.front().first, lead);
  if (begin > 0) {
    size_t space = plain.find(' ', begin);
    if (space != std::string::npos && space < marks.front().first) begin = space + 1;
  }
  size_t end = Advance(plain, begin, chars);
  if (end < plain.size()) {
    size_t space = plain.rfind(' ', end);
    if (space != std::string::npos && space > begin && (marks.empty() || space >= marks.front().second)) end = space;
  }
  begin = CharStart(plain, begin);
  const bool cut_before = begin > 0 || region_begin > 0;
  const bool cut_after = end < plain.size() || region_end < whole.size();

  const bool html = format == SnippetFormat::Html;
  auto append = [html](std::string& out, std::string_view s) {
    if (html)
      AppendEscaped(out, s);
    else
      out.append(s);
  };
  std::string out;
  if (cut_before) out += "…";
  size_t at = begin;
  for (const auto& [b, e] : marks) {
    if (e <= begin) continue;
    if (b >= end) break;
    size_t mb = std::max(b, begin), me = std::min(e, end);
    append(out, std::string_view(plain).substr(at, mb - at));
    out += html ? "<mark>" : "**";
    append(out, std::string_view(plain).substr(mb, me - mb));
    out += html ? "</mark>" : "**";
    at = me;
  }
  append(out, std::string_view(plain).substr(at, end - at));
  if (cut_after) out += "…";
  return out;
}

}  // namespace kelvra::search
