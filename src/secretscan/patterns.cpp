/*
 * Finds credential-like values in text and swaps them for a masked form. The patterns run in list
 * order over the whole text; a hit that overlaps one already kept is dropped, and the rest are
 * sorted by position. MaskSecrets relies on that order to rebuild the text in a single pass, and
 * MaskedHead applies it to a cut of the text.
 */
#include "secretscan/patterns.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/text.h"

namespace kelvra::secretscan {
namespace {

struct Pattern {
  // Views a string literal, so it stays valid in each SecretMatch that copies it.
  std::string_view name;
  std::unique_ptr<RE2> re;
};

// Compiled once; the value is capture group 1 where the pattern has one.
const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> p;
    auto add = [&](std::string_view name, const char* re) { p.push_back({name, std::make_unique<RE2>(re)}); };
    // The order decides the name reported: an sk- key after password= is kept as openai_key,
    // because the later password hit overlaps it.
    add("github_token", R"(gh[opsu]_[A-Za-z0-9]{16,})");
    add("openai_key", R"(sk-[A-Za-z0-9_-]{16,})");
    add("aws_access_key", R"(AKIA[0-9A-Z]{16})");
    add("api_key", R"(\b[A-Za-z]{2,8}_(?:live|test)_[A-Za-z0-9]{16,}\b)");
    add("password", R"((?i)password\s*[=:]\s*(\S+))");
    add("bearer_token", R"((?i)bearer\s+([A-Za-z0-9._-]{12,}))");
    add("long_secret", R"(\b[A-Za-z0-9+/]{40,}={0,2}\b)");
    return p;
  }();
  return patterns;
}

bool IsHex(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A path segment reads as a word: all lower case, or one capital first.
bool WordLike(std::string_view seg) {
  if (seg.empty()) return false;
  for (size_t i = 0; i < seg.size(); i++)
    if (std::isupper(static_cast<unsigned char>(seg[i])) && i > 0) return false;
  return true;
}

// Long runs that are no secret: commit ids and slash-separated paths.
bool PlainLongRun(std::string_view v) {
  if ((v.size() == 40 || v.size() == 64) && IsHex(v)) return true;
  if (v.find('/') == std::string_view::npos) return false;
  size_t start = 0;
  // The end itself is included, so a trailing slash yields an empty last segment and ab/ does not
  // pass as a path.
  while (start <= v.size()) {
    size_t slash = v.find('/', start);
    if (slash == std::string_view::npos) slash = v.size();
    if (!WordLike(v.substr(start, slash - start))) return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::vector<SecretMatch> FindSecrets(std::string_view text) {
  std::vector<SecretMatch> found;
  auto overlaps = [&](size_t b, size_t e) {
    // Ranges are half-open: 0 to 5 and 5 to 9 touch but do not overlap.
    return std::any_of(found.begin(), found.end(), [&](const SecretMatch& m) { return b < m.end && m.begin < e; });
  };
  for (const auto& p : Patterns()) {
    re2::StringPiece input(text.data(), text.size());
    const int groups_n = p.re->NumberOfCapturingGroups() > 0 ? 2 : 1;
    size_t pos = 0;
    while (pos <= text.size()) {
      re2::StringPiece groups[2];
      if (!p.re->Match(input, pos, text.size(), RE2::UNANCHORED, groups, groups_n)) break;
      const re2::StringPiece whole = groups[0];
      const re2::StringPiece group = groups_n == 2 && !groups[1].empty() ? groups[1] : groups[0];
      size_t b = static_cast<size_t>(group.data() - text.data());
      size_t e = b + group.size();
      size_t next = static_cast<size_t>(whole.data() - text.data()) + whole.size();
      // Goes on after the whole match, not just its group; pos + 1 keeps the loop moving should a
      // match ever be empty.
      pos = next > pos ? next : pos + 1;
      std::string_view value = TrimSpace(text.substr(b, e - b));
      if (value.empty()) continue;
      b = static_cast<size_t>(value.data() - text.data());
      e = b + value.size();
      if (p.name == "long_secret" && PlainLongRun(value)) continue;
      if (overlaps(b, e)) continue;
      found.push_back({p.name, b, e});
    }
  }
  std::sort(found.begin(), found.end(), [](const SecretMatch& a, const SecretMatch& b) { return a.begin < b.begin; });
  return found;
}

std::string MaskValue(std::string_view value) {
  // An AKIA key has exactly 20 characters and becomes AKIA****; at 19 nothing of the value would
  // show.
  if (RuneCount(value) < 20) return "****";
  return std::string(CutRunes(value, 4)) + "****";
}

std::string MaskedHead(std::string_view text, size_t max_bytes) {
  // Masking comes before the final cut: with max_bytes 100, up to 1124 bytes are searched, so a
  // key spanning bytes 90 to 130 is replaced whole.
  std::string masked = MaskSecrets(CutBytes(text, max_bytes + kHeadMaskMargin));
  return std::string(CutBytes(masked, max_bytes));
}

std::string MaskSecrets(std::string_view text) {
  auto found = FindSecrets(text);
  if (found.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  // For password=hunter2 the range is 9 to 16: password= is copied as it stands and **** follows.
  for (const auto& m : found) {
    out.append(text.substr(at, m.begin - at));
    out += MaskValue(text.substr(m.begin, m.end - m.begin));
    at = m.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace kelvra::secretscan
