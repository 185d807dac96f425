/*
 * Merges, groups and decides the pending retro suggestions of a project. Consolidate and BatchView
 * take a run's projects from the store and read each queue through PendingRetro: the first merges
 * near duplicates by title or shared words, the second only arranges what is still pending, so it
 * shows the merged state when called afterwards. BulkResolve works on one project and type, not on
 * a run, and reads each row again just before deciding it. No state is kept between calls: rows
 * come from the store, and changes to them go through the knowledge service.
 */
#include "retro/consolidator.h"

#include <array>
#include <map>

#include "core/log.h"
#include "core/text.h"
#include "distill/similarity.h"
#include "knowledge/service.h"
#include "retro/origin.h"
#include "retro/synthesizer.h"
#include "store/record_json.h"
#include "store/retro.h"
#include "store/store.h"

namespace kelvra::retro {

namespace {

// Both limits are inclusive. The word limit applies to title and body together: two texts of 10
// distinct words sharing 6 score 6/14 = 0.43 and stay apart, while sharing 7 gives 7/13 = 0.54 and
// merges them.
constexpr double kTitleThreshold = 0.6;
constexpr double kWordsThreshold = 0.45;
constexpr std::string_view kEvidenceSeparator = "\n---\n";

// Portuguese and English function words, which would make unrelated texts overlap. Entries must be
// lower case and without accents, as TokenSet looks up normalized words. The array size must
// follow the list: too small does not compile, too large adds empty entries.
constexpr std::array<std::string_view, 38> kStopWords = {
    "de", "do", "da", "dos",  "das", "no",  "na",  "nos", "nas", "em",  "o",  "a",   "os",
    "as", "e",  "ou", "para", "por", "com", "sem", "um",  "uma", "que", "se", "the", "of",
    "in", "on", "at", "to",   "and", "or",  "for", "is",  "are", "be",  "vs", "via"};

bool IsStopWord(std::string_view w) {
  for (auto s : kStopWords)
    if (s == w) return true;
  return false;
}

// Keys in sorted order, as payloads are stored.
nlohmann::json PayloadObject(std::string_view payload) {
  // Malformed JSON and valid JSON of another kind, such as an array, both end as an empty object,
  // so callers can look up and set keys without checking the type.
  try {
    auto obj = nlohmann::json::parse(payload);
    if (obj.is_object()) return obj;
  } catch (const nlohmann::json::exception&) {
  }
  return nlohmann::json::object();
}

// Sets "occurrences" and appends the merged members' evidence, through the
// knowledge service so the review queue hears of it; a failed write leaves
// the suggestion as it was.
void Annotate(knowledge::Service& know, const store::Suggestion& s, int64_t occurrences,
              const std::vector<std::string>& extra_evidence) {
  auto payload = PayloadObject(s.Payload);
  payload["occurrences"] = occurrences;
  std::string evidence = s.Evidence;
  // The survivor's own evidence stays first: A with extras B and C becomes A, B, C with a
  // separator line before B and before C.
  for (const auto& e : extra_evidence) evidence.append(kEvidenceSeparator).append(e);
  if (auto r = know.suggestions().UpdatePending(s.ID, s.Title, payload.dump(), evidence); !r)
    Logf("retro: sugestão {} não consolidada: {}", s.ID, r.error().Text());
}

bool KnownAction(std::string_view action) {
  return action == "accepted" || action == "rejected" || action == "deferred";
}

}  // namespace

std::set<std::string> TokenSet(std::string_view text) {
  std::set<std::string> words;
  const std::string norm = distill::NormalizeForSimilarity(text);
  size_t at = 0;
  // The <= admits one last pass when the text is empty or ends in a space; that piece is empty and
  // dropped, as are those between repeated spaces. For "a casa" the pieces are "a", a stop word,
  // and "casa"; at then becomes 7, past the size of 6, and the loop ends.
  while (at <= norm.size()) {
    size_t end = norm.find(' ', at);
    if (end == std::string::npos) end = norm.size();
    std::string_view w(norm.data() + at, end - at);
    if (!w.empty() && !IsStopWord(w)) words.emplace(w);
    at = end + 1;
  }
  return words;
}

double Jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  // Two empty sets would otherwise divide 0 by 0. In the normal case the union is both sizes less
  // the shared words: sets of 4 and 5 words sharing 3 give 3/(4+5-3) = 0.5.
  if (a.empty() || b.empty()) return 0;
  size_t common = 0;
  for (const auto& w : a) common += b.count(w);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

std::string SuggestionBody(const store::Suggestion& s) {
  const auto obj = PayloadObject(s.Payload);
  std::vector<std::string> parts;
  // This fixed order puts content before description whatever the payload's own order. An
  // unreadable payload gives an empty body, leaving the title alone to be compared.
  for (const char* key : {"content", "description"}) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string() && !IsBlank(it->get_ref<const std::string&>()))
      parts.push_back(it->get<std::string>());
  }
  return Join(parts, " ");
}

bool IsRedundant(const store::Suggestion& a, const store::Suggestion& b) {
  // Alike titles settle it without building the word sets. The relation is not transitive: A may
  // match B and B match C while A and C differ, so clusters depend on which member represents
  // them.
  if (distill::Similarity(a.Title, b.Title) >= kTitleThreshold) return true;
  return Jaccard(TokenSet(a.Title + " " + SuggestionBody(a)), TokenSet(b.Title + " " + SuggestionBody(b))) >=
         kWordsThreshold;
}

Json BatchViewJson(const std::vector<ProjectGroup>& view) {
  // An empty view becomes JSON null and not an empty array, so readers of the result must accept
  // both.
  if (view.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& p : view) {
    Json groups = Json::array();
    for (const auto& g : p.groups) {
      Json items = Json::array();
      for (const auto& s : g.items) items.push_back(store::ToJson(s));
      groups.push_back(Json{{"type", g.type}, {"count", g.items.size()}, {"items", std::move(items)}});
    }
    out.push_back(Json{{"project_id", p.project_id}, {"groups", std::move(groups)}});
  }
  return out;
}

Result<std::vector<store::Suggestion>> Consolidator::PendingRetro(const std::string& project_id) {
  store::SuggestionFilter f;
  f.project_id = project_id;
  f.status = "pending";
  f.limit = -1;  // the whole queue of the project
  auto list = store::ListSuggestions(*store_, f);
  if (!list) return Fail(list.error());
  std::vector<store::Suggestion> out;
  // The origin is checked after the query, so a row limit in the filter would also count rows of
  // other origins and could cut off retro ones.
  for (auto& s : *list)
    if (s.Origin == kRetroOrigin) out.push_back(std::move(s));
  return out;
}

Status Consolidator::Consolidate(const std::string& run_id) {
  auto projects = store::RunProjects(*store_, run_id);
  if (!projects) return Fail(projects.error());
  for (const auto& project_id : *projects) {
    auto pending = PendingRetro(project_id);
    if (!pending) return Fail(pending.error());
    // Splitting by type keeps suggestions of different types from being compared. Appending
    // preserves the queue order, which decides who represents a cluster and who wins a tie.
    std::map<std::string, std::vector<store::Suggestion>> by_type;
    for (auto& s : *pending)
      if (s.Type != kSecretDetected) by_type[s.Type].push_back(std::move(s));

    for (auto& [type, members] : by_type) {
      // A member joins one cluster at most, so it is not counted for two survivors. If 0 matches 2
      // and 1 matches 3, rep 0 takes 2, rep 1 takes 3, and reps 2 and 3 are skipped.
      std::vector<bool> taken(members.size(), false);
      for (size_t rep = 0; rep < members.size(); rep++) {
        if (taken[rep]) continue;
        taken[rep] = true;
        std::vector<size_t> cluster{rep};
        for (size_t j = rep + 1; j < members.size(); j++)
          if (!taken[j] && IsRedundant(members[rep], members[j])) {
            taken[j] = true;
            cluster.push_back(j);
          }
        // The fullest text survives; the earlier one on a tie.
        size_t survivor = cluster.front();
        // Counted in bytes, so an accented UTF-8 letter weighs more than a plain one. The survivor
        // need not be the representative: lengths 40, 90, 90 pick the second member.
        auto length = [&](size_t i) { return members[i].Title.size() + SuggestionBody(members[i]).size(); };
        for (size_t i : cluster)
          if (length(i) > length(survivor)) survivor = i;
        std::vector<std::string> evidence;
        for (size_t i : cluster) {
          if (i == survivor) continue;
          evidence.push_back(members[i].Evidence);
          (void)know_->suggestions().Decide(members[i].ID, "rejected");
        }
        // Also runs for a cluster of one, which gets occurrences 1.
        Annotate(*know_, members[survivor], static_cast<int64_t>(cluster.size()), evidence);
      }
    }
  }
  return Ok();
}

Result<std::vector<ProjectGroup>> Consolidator::BatchView(const std::string& run_id) {
  auto projects = store::RunProjects(*store_, run_id);
  if (!projects) return Fail(projects.error());
  std::vector<ProjectGroup> view;
  for (const auto& project_id : *projects) {
    auto pending = PendingRetro(project_id);
    if (!pending) return Fail(pending.error());
    if (pending->empty()) continue;
    ProjectGroup pg{.project_id = project_id, .groups = {}};
    std::map<std::string, size_t> at;  // type -> its group
    for (auto& s : *pending) {
      if (s.Type == kSecretDetected) {  // one value, one hash: never grouped
        pg.groups.push_back(TypeGroup{.type = s.Type, .items = {}});
        pg.groups.back().items.push_back(std::move(s));
        continue;
      }
      // emplace adds an entry only for a type not seen yet, holding the index its group is about
      // to get. Indexes stay valid while the vector grows, unlike pointers into it. Secret groups
      // use up an index without an entry: types x, secret, y put x at 0 and y at 2.
      auto [it, added] = at.emplace(s.Type, pg.groups.size());
      if (added) pg.groups.push_back(TypeGroup{.type = s.Type, .items = {}});
      pg.groups[it->second].items.push_back(std::move(s));
    }
    view.push_back(std::move(pg));
  }
  return view;
}

Result<BulkOutcome> Consolidator::BulkResolve(const BulkRequest& req) {
  if (!KnownAction(req.action)) return Fail("status inválido: " + req.action, ErrorKind::Invalid);
  BulkOutcome out;

  // The rows to decide: pending retro suggestions of the project and type.
  std::vector<std::string> targets;
  // An empty list selects the whole group, so a caller whose selection turned out empty must not
  // pass it on as ids.
  if (req.ids.empty()) {
    auto pending = PendingRetro(req.project_id);
    if (!pending) return Fail(pending.error());
    for (const auto& s : *pending)
      if (s.Type == req.type) targets.push_back(s.ID);
  } else {
    for (const auto& id : req.ids) {
      // A missing row, or one of another project, type or origin, is skipped. Any other read error
      // ends the call here, before the first decision is made.
      auto s = store::GetSuggestion(*store_, id);
      if (!s && !s.error().Is(ErrorKind::NoRows)) return Fail(s.error());
      if (s && s->Status == "pending" && s->Origin == kRetroOrigin && s->ProjectID == req.project_id &&
          s->Type == req.type)
        targets.push_back(id);
      else
        out.skipped++;
    }
  }

  for (const auto& id : targets) {
    // Only a row still pending is decided (a deferred one may not be rejected by the group).
    auto now = store::GetSuggestion(*store_, id);
    if (!now || now->Status != "pending") {
      out.skipped++;
      continue;
    }
    // Starts as success; the accept and decide branches overwrite it only on failure.
    Status done;
    if (req.action == "rejected" && req.type == kSecretDetected) {
      auto r = know_->suggestions().RejectDetectedSecrets({id});
      // The call can succeed without rejecting anything, which counts as skipped and not as
      // resolved.
      if (r.status && r.rejected == 0) {
        out.skipped++;
        continue;
      }
      done = r.status;
    } else if (req.action == "accepted") {
      auto r = know_->suggestions().Accept(id);
      if (!r) done = Fail(r.error());
    } else {
      auto r = know_->suggestions().Decide(id, req.action);
      if (!r) done = Fail(r.error());
    }
    // Each target adds to one tally, so with listed ids resolved, skipped and errors sum to the
    // number of ids. AlreadyResolved covers a row decided between the check above and the call.
    if (done) {
      out.resolved++;
    } else if (done.error().Is(ErrorKind::AlreadyResolved)) {
      out.skipped++;
    } else {
      out.errors.push_back(BulkError{.id = id, .error = done.error().Text()});
    }
  }
  return out;
}

}  // namespace kelvra::retro
