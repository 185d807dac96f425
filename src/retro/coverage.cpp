/*
 * Subtracts the folders listed by a run's standing clusters from the folders of its pending
 * sessions, and counts the sessions left in each. Folders are compared as exact strings, so both
 * sides must spell them alike.
 */
#include "retro/coverage.h"

#include <map>
#include <set>

#include "retro/clusterer.h"
#include "store/retro.h"

namespace kelvra::retro {

Result<std::vector<UncoveredFolder>> UncoveredFolders(store::Store& st, const std::string& run_id) {
  // Checked first, so an unknown run is an error and not an empty list that reads as full
  // coverage.
  if (auto run = store::GetRetroRun(st, run_id); !run) return Fail(run.error());
  auto clusters = store::ListRetroClusters(st, run_id);
  if (!clusters) return Fail(clusters.error());
  std::set<std::string> covered;
  for (const auto& c : *clusters) {
    if (c.Decision == "discarded") continue;
    // Parsing without exceptions turns malformed text into a value that is not an array, so such a
    // cluster covers nothing.
    Json dirs = Json::parse(c.Dirs, nullptr, false);
    if (!dirs.is_array()) continue;
    for (const auto& d : dirs)
      if (d.is_string()) covered.insert(d.get<std::string>());
  }
  // Done and failed sessions were processed already; the pending ones are
  // those a cluster would still have to bring in.
  auto pending = store::PendingRunSessions(st, run_id);
  if (!pending) return Fail(pending.error());
  std::map<std::string, int64_t> counts;
  for (const auto& id : *pending) {
    std::string dir = SessionFolder(st, id);
    if (dir.empty() || covered.count(dir)) continue;
    ++counts[dir];
  }
  std::vector<UncoveredFolder> out;
  out.reserve(counts.size());
  for (auto& [dir, n] : counts) out.push_back(UncoveredFolder{dir, n});
  return out;
}

Json UncoveredJson(const std::vector<UncoveredFolder>& list) {
  Json out = Json::array();
  for (const auto& f : list) out.push_back(Json{{"dir", f.dir}, {"sessions", f.sessions}});
  return out;
}

}  // namespace kelvra::retro
