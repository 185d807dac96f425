/*
 * Reads the model's answer into proposals and joins those that mean the same project.
 * ParseClusters is strict: one bad item fails the whole answer, so a partial list is never
 * returned. MergeProposals then folds the proposals into an output list in order, looking for a
 * match by existing project first and by name second.
 */
#include "retro/cluster_proposals.h"

#include <algorithm>
#include <optional>

#include "core/json.h"
#include "core/text.h"
#include "distill/similarity.h"

namespace kelvra::retro {

namespace {

constexpr std::string_view kBadAnswer = "resposta do agrupamento não é um array JSON de projetos";

// The name as compared: no accents, case or punctuation ("" keeps the trimmed text).
std::string NameKey(std::string_view name) {
  // A name made only of punctuation would normalise to an empty key, and all such names would then
  // match each other; the trimmed text keeps them apart.
  std::string key = distill::NormalizeForSimilarity(name);
  return key.empty() ? std::string(TrimSpace(name)) : key;
}

void AppendNew(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const auto& v : more)
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

Result<std::vector<ProposedCluster>> ParseClusters(std::string_view answer) {
  std::string_view text = TrimSpace(answer);
  size_t open = text.find('['), close = text.rfind(']');
  // The last test covers a "]" that comes only before the first "[", where the length below would
  // wrap.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return Fail(std::string(kBadAnswer));
  text = text.substr(open, close - open + 1);
  // Checked before parsing, so text nested too deeply never reaches the parser.
  if (!JsonDepthWithin(text)) return Fail(std::string(kBadAnswer) + ": " + std::string(kTooDeepText));

  Json arr = Json::parse(text, nullptr, false);
  if (arr.is_discarded() || !arr.is_array()) return Fail(std::string(kBadAnswer));
  std::vector<ProposedCluster> out;
  for (const auto& item : arr) {
    if (!item.is_object()) return Fail(std::string(kBadAnswer) + ": item que não é objeto");
    ProposedCluster p;
    for (auto st : {ReadMember(item, "name", p.name), ReadMember(item, "description", p.description),
                    ReadMember(item, "dirs", p.dirs), ReadMember(item, "session_ids", p.session_ids),
                    ReadMember(item, "existing_project_id", p.existing_project_id)})
      if (!st) return Fail(Wrap(std::string(kBadAnswer), st.error()));
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProposedCluster> MergeProposals(const std::vector<ProposedCluster>& proposals) {
  std::vector<ProposedCluster> out;
  // Runs parallel to out: keys[i] belongs to out[i] and stays that of its first proposal.
  std::vector<std::string> keys;
  for (const auto& p : proposals) {
    if (IsBlank(p.name)) continue;
    std::string key = NameKey(p.name);
    std::optional<size_t> into;
    // The whole list is searched by project before names are tried, so no two entries of out end
    // up with the same existing project.
    if (!p.existing_project_id.empty())
      for (size_t i = 0; i < out.size() && !into; ++i)
        if (out[i].existing_project_id == p.existing_project_id) into = i;
    for (size_t i = 0; i < out.size() && !into; ++i) {
      // Two proposals both called "Site", one for project 1 and one for project 2, stay separate;
      // if either names no project, they join.
      bool conflict = !p.existing_project_id.empty() && !out[i].existing_project_id.empty() &&
                      out[i].existing_project_id != p.existing_project_id;
      if (keys[i] == key && !conflict) into = i;
    }
    if (!into) {
      ProposedCluster first = p;
      // Emptied and refilled through AppendNew so that repeats within a single proposal go too.
      first.dirs.clear();
      first.session_ids.clear();
      AppendNew(first.dirs, p.dirs);
      AppendNew(first.session_ids, p.session_ids);
      out.push_back(std::move(first));
      keys.push_back(std::move(key));
      continue;
    }
    ProposedCluster& m = out[*into];
    if (m.existing_project_id.empty()) m.existing_project_id = p.existing_project_id;
    AppendNew(m.dirs, p.dirs);
    AppendNew(m.session_ids, p.session_ids);
  }
  return out;
}

}  // namespace kelvra::retro
