/*
 * Finds the past sessions that best match a message and returns their masked transcripts, best
 * first. Retrieve walks the scope's history page by page, from newest to oldest, and scores each
 * eligible session by the message's terms plus a small bonus for recency. A short sorted list
 * holds the best so far, so weaker transcripts are dropped during the walk.
 */
#include "chat/retrieval.h"

#include <algorithm>

#include "core/text.h"
#include "core/window.h"
#include "distill/prompt.h"
#include "metasession/meta.h"
#include "secretscan/patterns.h"
#include "store/sessions.h"

namespace kelvra::chat {

namespace {

constexpr int64_t kPage = 200;
constexpr size_t kBonusSessions = 5;

// The time the history is ordered by: the CLI's last update, else the start.
int64_t HistoryTime(const store::Session& s) { return s.CLIUpdatedAt.value_or(s.StartedAt); }

// The first user event alone decides; a session without one counts as not ours.
bool IsOwnPrompt(const std::vector<store::TranscriptEvent>& events) {
  for (const auto& e : events)
    if (e.Role == "user") return metasession::IsKelvraMeta(e.Content);
  return false;
}

struct Candidate {
  int64_t score = 0;
  size_t position = 0;  // in the scope's history, newest first
  Retrieved found{};
};

// Highest score first; the newer of two equals first.
bool Better(const Candidate& a, const Candidate& b) {
  return a.score != b.score ? a.score > b.score : a.position < b.position;
}

}  // namespace

Json ToJson(const SessionRef& r) {
  return Json{{"session_id", r.session_id},
              {"project_id", r.project_id},
              {"adapter", r.adapter},
              {"title", r.title},
              {"score", r.score}};
}

Json ToJson(const std::vector<SessionRef>& refs) {
  Json list = Json::array();
  for (const auto& r : refs) list.push_back(ToJson(r));
  return list;
}

// Words shorter than three bytes are dropped, and any byte outside a-z and 0-9 ends a word: "Fix
// DB-2 bug" gives "bug" and "fix".
std::set<std::string> Tokenize(std::string_view text) {
  std::set<std::string> terms;
  std::string word;
  auto flush = [&] {
    if (word.size() > 2) terms.insert(word);
    word.clear();
  };
  for (char c : LowerAscii(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return terms;
}

// The body must already be lowercased. A term counts once however often it occurs, and also
// matches inside longer words: "log" is found in "catalog". Two of three terms present score 6.
int64_t RelevanceScore(std::string_view lower_body, const std::set<std::string>& terms) {
  if (terms.empty()) return 1;
  int64_t score = 0;
  for (const auto& t : terms)
    if (lower_body.find(t) != std::string_view::npos) score += 3;
  return score;
}

Result<std::vector<Retrieved>> Retrieve(store::Store& st, const Scope& scope, std::string_view text,
                                        std::stop_token stop) {
  const auto terms = Tokenize(text);
  const int64_t since = WindowStartMs(scope.window_days);
  std::vector<Candidate> best;  // sorted by Better, at most kMaxSources
  size_t position = 0;
  // Weighs one session; false when no later session can matter.
  auto weigh = [&](const store::HistoryEntry& entry) -> Result<bool> {
    const auto& s = entry.session;
    // Entries come newest first, so the first one older than the window ends the whole walk. A
    // since of 0 means no limit.
    if (since > 0 && HistoryTime(s) < since) return false;
    // The position advances before the filters, so skipped sessions use up bonus places too.
    const size_t at = position++;
    if (!MatchesCLI(scope, s.Adapter) || entry.EventCount == 0) return true;
    // Without terms the order is the history's: twelve found is the end.
    if (terms.empty() && best.size() == kMaxSources) return false;
    auto events = store::ListTranscriptEvents(st, s.ID);
    if (!events) return Fail(events.error());
    if (events->empty() || IsOwnPrompt(*events)) return true;
    std::string body = distill::RenderTranscript(*events);
    events->clear();
    int64_t score = RelevanceScore(LowerAscii(body), terms);
    // The bonus runs from 5 at position 0 down to 1 at position 4, so those sessions stay in play
    // even when no term matches.
    if (at < kBonusSessions) score += static_cast<int64_t>(kBonusSessions - at);
    if (score == 0) return true;
    Candidate c{.score = score, .position = at};
    // A later session with an equal score loses to the one already held, and is skipped before the
    // masking work.
    if (best.size() == kMaxSources && !Better(c, best.back())) return true;
    // Scoring read the whole unmasked body; only this masked head and the masked title are
    // returned.
    c.found.transcript = secretscan::MaskedHead(body, kSourceBytes);
    c.found.ref = SessionRef{.session_id = s.ID,
                             .project_id = s.ProjectID,
                             .adapter = s.Adapter,
                             .title = secretscan::MaskSecrets(s.Title),
                             .score = score};
    // std::move is only a cast here, so upper_bound still reads an intact c whichever argument is
    // evaluated first.
    best.insert(std::upper_bound(best.begin(), best.end(), c, Better), std::move(c));
    if (best.size() > kMaxSources) best.pop_back();
    return true;
  };
  store::HistoryFilter f;
  f.ProjectID = scope.project_id;
  f.Limit = kPage;
  for (bool more = true; more; f.Offset += kPage) {
    // Checked once per page; a canceled search returns an error, not a partial list.
    if (stop.stop_requested()) return Fail("execução cancelada", ErrorKind::Canceled);
    auto page = store::ListHistory(st, f);
    if (!page) return Fail(page.error());
    // A short page is the last one. With exactly 400 sessions a third, empty page ends the loop.
    more = static_cast<int64_t>(page->Sessions.size()) == kPage;
    for (const auto& entry : page->Sessions) {
      auto go_on = weigh(entry);
      if (!go_on) return Fail(go_on.error());
      if (!*go_on) {
        more = false;
        break;
      }
    }
  }
  std::vector<Retrieved> out;
  for (auto& c : best) out.push_back(std::move(c.found));
  return out;
}

}  // namespace kelvra::chat
